// The emulated GNRE portal: the lot reception (GnreLoteRecepcao), the lot result
// (GnreResultadoLote) and the state configuration (GnreConfigUF), served by the emulator
// beside the NF-e services under /gnreWS/services/<Service>, with the same TLS, client
// certificates and fault rules.
//
// Reception checks, in order: the size (103), the certificate's CNPJ (101, 102, 154), the
// gnreCabecMsg header (301, 302, 303), the header's version against the lot's (157), the
// official schema (156; or, when form errors go to the result, 104 in the result), the lot's
// maxima (153, 155); then 100 with a 14-digit receipt. The same lot sent again gets its first
// receipt back. The result answers 400 and then 401 until the processing delay has passed
// (none by default), then 402 with each guide judged by a part of the portal's rules (289,
// 201, 206, 203, 204, 244, 205, 273, 266, 267, 286, 287, 290, 226, 292, 231, 232, 245) and,
// when it passes them, generated with control numbers, bar code and digitable line, unless
// the state is set to refuse it (2, 702), to be out of reach (3, 703) or to keep it pending
// (4, lot 403). Queries are checked for their header (301-303, only 2.00 accepted), schema
// (501, 503, 504), environment (601), receipt (602) and owner (603).
//
// Settings, as lines "name=value" (POST /sim/gnre, or EmulatorOptions::gnre):
//   delay=MS            processing time of a lot (400 then 401 meanwhile)
//   formErrors=result   schema faults of a lot reported in its result (104), not at reception (156)
//   state=0|2|3|4       what the state does with a guide the portal accepts
//   bareRejections=1    refused guides come without their data, as the portal sends them
//   blocked=CNPJ        a transmitter blocked (154); disabled=CNPJ: not enabled (102)
//   offline=UF          a state that does not generate GNRE online (201; 453 in GnreConfigUF)
//   tpAmb=1|2           the environment served (601 otherwise)
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace fiscal::gnre {
class Schemas;
}

namespace sim::sefaz {

enum class GnreServiceId { LoteRecepcao, ResultadoLote, ConfigUF };

struct GnreServiceInfo {
  GnreServiceId id;
  const char* name;     // GnreLoteRecepcao ...: the path's last segment and the namespace's
  const char* wrapper;  // answer element in the service namespace
};

// By the URL path's last segment (any letter case); nullptr when not a GNRE service.
const GnreServiceInfo* gnreServiceByPath(std::string_view path);
const GnreServiceInfo* gnreServiceByName(std::string_view name);

struct GnrePortalOptions {
  std::string schemaFolder;  // the official package; empty: fiscal::gnre::defaultSchemaFolder()
  int tpAmb = 2;
  int delayMs = 0;
  bool formErrorsInResult = false;
  int stateAnswer = 0;
  bool bareRejections = false;
  std::set<std::string> blocked, disabled, offline;
};

struct GnreReply {
  int status = 200;  // HTTP
  std::string body;  // SOAP envelope
};

class GnrePortal {
public:
  explicit GnrePortal(GnrePortalOptions options);
  ~GnrePortal();
  GnrePortal(const GnrePortal&) = delete;
  GnrePortal& operator=(const GnrePortal&) = delete;

  // The answer to one request. forcedCode: a fault rule's status, answered with nothing
  // processed (0: none).
  GnreReply respond(const GnreServiceInfo& service, const std::string& contentType, const std::string& body,
                    const std::string& clientCnpj, int forcedCode = 0);

  // Reads "name=value" lines (see above); false with the line at fault.
  bool configure(std::string_view text, std::string& error);
  std::string settingsText() const;
  // Forgets the lots and the settings changed since construction.
  void reset();
  // Moves the portal's clock (processing delays, receipt times, payment dates).
  void shiftClock(long long milliseconds);
  std::string stateText() const;

private:
  struct Lot;
  struct Request;
  std::string reception(Request& request);
  std::string resultOf(Request& request);
  std::string configuration(Request& request);
  std::string judgeGuides(const std::string& lotXml, bool& pending, bool& rejected);
  long long nowMs() const;
  fiscal::gnre::Schemas& schemas();

  const GnrePortalOptions initial_;
  GnrePortalOptions options_;
  mutable std::mutex mutex_;
  long long shiftMs_ = 0;
  long long sequence_ = 0;
  std::unique_ptr<fiscal::gnre::Schemas> schemas_;
  std::map<std::string, std::unique_ptr<Lot>> lots_;  // by receipt
  std::map<std::string, std::string> receiptOfLot_;   // lot text -> receipt
};

}  // namespace sim::sefaz
