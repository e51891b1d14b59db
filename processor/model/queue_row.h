// One row of the processing batch as a value: read once when the tick reaches it and handed
// to the row's operation, the result writers and the failure bookkeeping.
#pragma once

#include <string>

#include "processor/model/queue_table.h"

namespace dorvane {

struct QueueRow {
  int kind = kNFe;              // the TipoDoc of TIP
  long long recno = 0;          // SR_RECNO
  std::string tip;              // "NFE", "INN", "NFC", "INC" or "GNR", trimmed
  std::string origin;           // ORI: the operation's origin ("VEN", "NOT" ...), as stored
  long long operation = 0;      // OPE
  long long store = 0;          // NLJ
  std::string series;           // SER as stored (the ERP pads it: compare it trimmed)
  long long number = 0;         // DOC: the document's number, 0 before numbering
  long long status = 0;         // STA: the SEFAZ status of the last attempt
  std::string statusText;       // STA as the ERP shows it
  std::string progress;         // PRC trimmed: "EN", "PV", "CN", "CR", "IN"
  std::string version;          // VMF trimmed: the lowest processor version the row accepts
  std::string command;          // CMD: the pre-document text
  std::string emissionType;     // TPE trimmed: tpEmis the row was issued with
  std::string contingencyDate;  // DCO trimmed: set once finalised in contingency
  std::string protocol;         // REC trimmed
  std::string key;              // CHV trimmed
  std::string xml;              // XML: the stored document
  // The database's link-failure count when the row was read: a failure seen while it is
  // worked leaves the row queued.
  long long connectionMark = 0;

  QueueTable table() const { return queueTableOf(kind); }
  std::string where() const { return "SR_RECNO = " + std::to_string(recno); }
  // The document kind word of the lock and key-log tables ("NFC" for NFC-e, else "NFE").
  std::string lockKind() const { return tip == "NFC" ? "NFC" : "NFE"; }
};

// The kind of a TIP text; -1 for a text that names none.
int queueKindOf(const std::string& tip);

// The document's word in messages: "NCFe" for NFC-e and its voiding, else "NFe".
std::string fisModelName(const std::string& kind);

// A queue column's number: an integer, or the integer part of a decimal ("12.50"); 0 when
// the text is no number.
long long queueNumber(const std::string& text);

}  // namespace dorvane
