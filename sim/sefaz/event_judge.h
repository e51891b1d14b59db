// How the events of a batch (cancellation 110111, correction letter 110110) are judged, one
// by one: checked against the event itself, the document it names and its deadlines, and
// refused, or registered on the document and kept.
#pragma once

#include <libxml/tree.h>

#include <string>

#include "sim/sefaz/answer_writing.h"
#include "sim/sefaz/authority.h"
#include "sim/sefaz/document_store.h"

namespace sim::sefaz {

class EventJudge {
public:
  // clientCnpj: of the TLS client certificate; context: of the batch's answer.
  EventJudge(const AuthorityLimits& limits, DocumentStore& documents, std::string clientCnpj,
             const AnswerContext& context, long long now);

  // The retEvento of one event: its infEvento and its standalone signed text.
  std::string answerFor(xmlNode* infEvento, std::string signedEvent);

private:
  struct Event {
    xmlNode* inf = nullptr;
    std::string text;  // standalone, signed
    std::string key, author;
    int tpEvento = 0, nSeq = 0;
  };
  static Event read(xmlNode* infEvento, std::string signedEvent);
  // 135 or 155 when the event is registered on `document`; else its rejection.
  int status(const Event& event, DocRecord*& document) const;
  int identityProblem(const Event& event) const;
  int timeProblem(const Event& event, const DocRecord& document) const;
  int cancellationStatus(const Event& event, const DocRecord& document) const;
  int correctionStatus(const Event& event, const DocRecord& document) const;
  std::string refusalText(int cStat) const;
  std::string retEvento(const Event& event, int cStat, const std::string& xMotivo, const std::string& nProt) const;

  const AuthorityLimits& limits_;
  DocumentStore& documents_;
  std::string clientCnpj_;
  const AnswerContext& context_;
  long long now_;
};

}  // namespace sim::sefaz
