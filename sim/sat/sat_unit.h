// An emulated CF-e SAT unit: the standard functions of a unit's library, answered the way
// a unit answers them (fields separated by "|", the session number first). It validates
// sale and cancellation inputs, computes what the unit computes, numbers, keys and signs
// the CF-e, and keeps the state a unit keeps: activation, the AC's association, blocks,
// wrong activation codes, the last sale and the last session's answer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fiscal/cfe/cfe_document.h"
#include "sim/sat/unit_signer.h"

namespace sim::sat {

struct UnitSettings {
  std::string serial = "900004019";
  std::string activationCode = "12345678";
  std::string issuerCnpj;   // empty: activated for whatever issuer CNPJ the sale names
  std::string issuerName = "EMPRESA DE TESTE DO SAT LTDA";
  std::string signAC;       // empty: accepts the application signature it is given
  int cUF = 35;
  int tpAmb = 2;
  std::string clock;        // fixed "AAAAMMDDhhmmss"; empty: the computer's clock
  std::string fault;        // "", "noanswer" (empty answer) or "garbled" (no fields)
  bool blocked = false;     // blocked by the taxpayer
  bool activated = true;
  std::string pfx, pfxPassword;  // the unit's certificate; empty: a new self-signed one
  std::string limit = "10000.00";  // highest vCFe
};

// Settings from "key=value" items separated by ";" or line breaks (serial, activation,
// cnpj, name, signac, uf, tpamb, clock, fault, blocked, activated, pfx, password, limit).
// Unknown keys are ignored.
UnitSettings parseSettings(const std::string& text);
// From the environment: SAT_SIM_SETTINGS holds the items, or "@" and the path of a file
// that holds them; the defaults when it is not set.
UnitSettings settingsFromEnvironment();

class SatUnit {
public:
  explicit SatUnit(UnitSettings settings);

  std::string ativarSAT(int session, int subCommand, const std::string& code, const std::string& cnpj, int cUF);
  std::string comunicarCertificado(int session, const std::string& code, const std::string& certificate);
  std::string enviarDadosVenda(int session, const std::string& code, const std::string& input);
  std::string cancelarUltimaVenda(int session, const std::string& code, const std::string& key,
                                  const std::string& input);
  std::string consultarSAT(int session);
  std::string testeFimAFim(int session, const std::string& code, const std::string& input);
  std::string consultarStatusOperacional(int session, const std::string& code);
  std::string consultarNumeroSessao(int session, const std::string& code, int asked);
  std::string configurarInterfaceDeRede(int session, const std::string& code, const std::string& config);
  std::string associarAssinatura(int session, const std::string& code, const std::string& cnpjValue,
                                 const std::string& signature);
  std::string atualizarSoftwareSAT(int session, const std::string& code);
  std::string extrairLogs(int session, const std::string& code);
  std::string bloquearSAT(int session, const std::string& code);
  std::string desbloquearSAT(int session, const std::string& code);
  std::string trocarCodigoDeAtivacao(int session, const std::string& code, int option,
                                     const std::string& newCode, const std::string& confirmation);
  std::string consultarUltimaSessaoFiscal(int session, const std::string& code);

  const UnitSettings& settings() const { return settings_; }
  // The current time of the unit, "AAAAMMDDhhmmss".
  std::string now() const;
  // Moves the unit's clock forward (tests of the cancellation's time limit).
  void advanceClockSeconds(long seconds) { clockOffset_ += seconds; }

private:
  struct Rejection {
    int code = 0;
    int item = 0;
    std::string detail;
  };
  struct SaleRecord {
    fiscal::cfe::CfeDocument doc;
    std::string answerTimestamp;
    bool cancelled = false;
  };

  std::string answer(int session, const std::string& text);  // applies faults, keeps the session
  bool sessionValid(int session) const;
  // The activation code check with the lock after every three wrong codes: 0 when it is
  // right, 1 wrong, 2 locked.
  int checkCode(const std::string& code);
  bool validateSale(const std::string& input, fiscal::cfe::CfeDocument& doc, Rejection& r);
  void computeSale(fiscal::cfe::CfeDocument& doc) const;
  std::string finishDocument(fiscal::cfe::CfeDocument& doc);
  std::string successFields(const fiscal::cfe::CfeDocument& doc, const std::string& signedXml) const;
  std::string rejected(int session, const char* code, const Rejection& r);

  UnitSettings settings_;
  UnitSigner signer_;
  std::string signerError_;
  long clockOffset_ = 0;
  int lastNumber_ = 0;
  int wrongCodes_ = 0;
  std::string lockedUntil_;
  bool blockedByTaxpayer_ = false;
  std::string associatedSignAC_;
  std::unique_ptr<SaleRecord> lastSale_;
  std::string lastKey_;
  std::map<int, std::string> sessions_;  // the answers of the last sessions
  std::vector<int> sessionOrder_;
  std::string lastFiscalAnswer_;
  std::vector<std::string> log_;
  uint32_t random_ = 0x9E3779B9u;
};

}  // namespace sim::sat
