// What the emulated authorizer keeps of its work: the documents it authorised with their
// events, and the ranges it voided. In memory, and with a data folder also as one file each
// there (nfeProc, procEventoNFe, ProcInutNFe), which the next start reads back.
#pragma once

#include <libxml/tree.h>

#include <map>
#include <string>
#include <vector>

#include "sim/sefaz/message_reading.h"

namespace sim::sefaz {

inline constexpr int kCancellationEvent = 110111;
inline constexpr int kCorrectionEvent = 110110;  // correction letter (CC-e)

struct EventRecord {
  int tpEvento = 0;
  int nSeq = 0;
  int cStat = 0;
  std::string nProt;
  std::string eventoXml;     // as sent, signed
  std::string retEventoXml;  // our answer for it
};

struct DocRecord {
  std::string key;
  NfeFields nfe;  // the signed NFe as read
  long long authorisedAt = 0;
  std::string nProt, digVal, nRec;
  int cStat = 100;
  std::string protXml;
  int cancelStat = 0;  // 101 or 151 once cancelled
  std::vector<EventRecord> events;
};

struct VoidRecord {
  Series series;
  int ini = 0, fin = 0;
  std::string nProt;
  std::string id;                   // Id of the request's infInut
  std::string inutXml, retInutXml;  // the request as sent, signed; our answer
};

// The range an infInut asks for (series, first and last number).
VoidRecord rangeOf(xmlNode* infInut);
// The procEventoNFe of an event: the event as sent with our answer.
std::string procEventoXml(const EventRecord& event);

class DocumentStore {
public:
  // An empty folder keeps everything in memory only.
  explicit DocumentStore(std::string folder);

  // Reads what an earlier run left in the folder (creating the folder). False with an error
  // text when the folder cannot be used or a file in it cannot be read.
  bool open(std::string& error);
  // Forgets what is kept in memory and restarts the numbering; the folder stays as it is.
  void clear();

  const std::map<std::string, DocRecord>& documents() const { return docs_; }
  DocRecord* find(const std::string& key);
  const DocRecord* find(const std::string& key) const;
  // The document that holds this number of the series (an NFC-e's emission form counts
  // as part of its number); null when none does.
  const DocRecord* holding(const Series& series, int nNF, int tpEmis) const;
  // Whether a voided range of the series holds the number.
  bool voided(const Series& series, int nNF) const;
  // Whether an authorised document holds a number of the range.
  bool holdsNumberIn(const VoidRecord& range) const;
  const std::vector<VoidRecord>& voidedRanges() const { return voided_; }

  // Keep a record, and write its file when there is a folder.
  void add(DocRecord document);
  void addEvent(DocRecord& document, EventRecord event);
  void addVoided(VoidRecord range);

  // The next protocol and receipt sequence numbers; both continue after the highest
  // protocol read from the folder.
  long long nextProtocol() { return ++protocols_; }
  long long nextReceipt() { return ++receipts_; }

private:
  bool load(const std::string& path, bool (DocumentStore::*reader)(const std::string&), std::string& error);
  bool loadDocument(const std::string& text);
  bool loadEvent(const std::string& text);
  bool loadVoided(const std::string& text);
  void keep(DocRecord document);
  void noteProtocol(const std::string& nProt);
  void save(const std::string& name, const std::string& xml) const;

  std::string folder_;
  std::map<std::string, DocRecord> docs_;        // by key
  std::map<std::string, std::string> byNumber_;  // number in its series -> key
  std::vector<VoidRecord> voided_;
  long long protocols_ = 0;
  long long receipts_ = 0;
};

}  // namespace sim::sefaz
