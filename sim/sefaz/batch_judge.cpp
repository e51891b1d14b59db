/*
 * Judges the documents of an authorisation batch one by one and writes the protNFe each gets.
 * protocolFor first asks the shared RepeatedRejections whether this exact sending is already
 * blocked. If not, verdict runs the content, time and stored-record checks in that order, and the
 * first nonzero cStat wins. A refusal may be tallied toward 656, while an authorisation is stored
 * in the DocumentStore with a new protocol number. The limits, the store and the tally are held by
 * reference, so they must outlive the judge.
 */
#include "sim/sefaz/batch_judge.h"

#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/qrcode.h"
#include "sim/sefaz/answer_writing.h"
#include "sim/sefaz/date_texts.h"
#include "sim/sefaz/message_checks.h"

namespace sim::sefaz {

namespace {

// Returns the text between the first DigestValue tags, or empty when either tag is missing; the 13
// skips the length of the opening tag.
std::string digestValue(std::string_view xml) {
  std::size_t begin = xml.find("<DigestValue>");
  if (begin == std::string_view::npos) return {};
  begin += 13;
  const std::size_t end = xml.find("</DigestValue>", begin);
  return end == std::string_view::npos ? std::string() : std::string(xml.substr(begin, end - begin));
}

}  // namespace

BatchJudge::BatchJudge(const AuthorityLimits& limits, DocumentStore& documents, RepeatedRejections& rejections,
                       BatchSending sending)
    : limits_(limits), documents_(documents), rejections_(rejections), sending_(std::move(sending)) {}

// The reception time is written at the offset of the issuer's cUF. A sending is the key plus the
// SHA-1 of the whole document text, so the same key sent with different content is tallied apart
// for 656.
std::string BatchJudge::protocolFor(const NfeFields& nfe) {
  const std::string dhRecbto = formatDateTime(sending_.now, fiscal::nfe::ufUtcOffsetMinutes(nfe.series.cUF));
  const std::string sending = nfe.key + " " + fiscal::nfe::sha1Hex(nfe.text);
  if (rejections_.blocked(sending, limits_.rejectionsBeforeBlock))
    return protXml(limits_.tpAmb, nfe.key, dhRecbto, 656, motive(656));
  const Verdict v = verdict(nfe);
  return v.cStat ? refused(nfe, dhRecbto, sending, v) : authorised(nfe, dhRecbto);
}

BatchJudge::Verdict BatchJudge::verdict(const NfeFields& nfe) const {
  if (int problem = contentProblem(nfe)) return {problem};
  if (int problem = timeProblem(nfe)) return {problem};
  return storedConflict(nfe);
}

int BatchJudge::contentProblem(const NfeFields& nfe) const {
  if (nfe.signature) return nfe.signature;
  // The check digit is recomputed from the 43 composed digits. A differing cDV gives 253, and an
  // Id other than "NFe" followed by those 43 digits and that digit gives 502.
  const int cDV = fiscal::nfe::keyCheckDigit(nfe.composed43);
  if (nfe.cDV != cDV) return 253;
  if (nfe.id != "NFe" + nfe.composed43 + std::to_string(cDV)) return 502;
  if (nfe.tpAmb != limits_.tpAmb) return 252;
  // Documents marked byCpf skip the check that the client certificate's company matches the issuer
  // CNPJ.
  if (!nfe.byCpf && !sameCompany(sending_.clientCnpj, nfe.text, nfe.series.cnpj)) return 213;
  if (fiscal::nfe::isForbiddenCNF(nfe.cNF, nfe.nNF)) return 897;
  return 0;
}

int BatchJudge::timeProblem(const NfeFields& nfe) const {
  if (!nfe.dhEmiOk) return 225;
  // age counts the seconds since dhEmi, and a negative age means dhEmi lies ahead of the clock.
  // With a tolerance of 300, a dhEmi 400 s ahead gives -age 400 and so 703. An on-line NFC-e 601 s
  // old gets 704. An NF-e in tpEmis 2, 4 or 5 never gets 228, however old.
  const long long age = sending_.now - nfe.dhEmi;
  if (-age > limits_.clockTolerance) return 703;
  if (nfe.series.mod == 65 && nfe.tpEmis == 1 && age > limits_.nfceOnlineDelay) return 704;
  const bool nfeContingency = nfe.tpEmis == 2 || nfe.tpEmis == 4 || nfe.tpEmis == 5;
  if (nfe.series.mod == 55 && !nfeContingency && age > limits_.nfeRejectAfter) return 228;
  return 0;
}

BatchJudge::Verdict BatchJudge::storedConflict(const NfeFields& nfe) const {
  // A key already kept answers 218 when it was cancelled, else 204, naming its receipt. Another
  // key holding the same number answers 539, naming that key and its receipt. A number inside a
  // voided range answers 206.
  if (const DocRecord* existing = documents_.find(nfe.key)) return {existing->cancelStat ? 218 : 204, existing->nRec};
  if (const DocRecord* taken = documents_.holding(nfe.series, nfe.nNF, nfe.tpEmis))
    return {539, taken->nRec, taken->key};
  if (documents_.voided(nfe.series, nfe.nNF)) return {206};
  return {};
}

// Only rejections of the document count for 656: not 204/218 (it is already here), nor
// those of a call a fault rule stood in the way of.
std::string BatchJudge::refused(const NfeFields& nfe, const std::string& dhRecbto, const std::string& sending,
                                const Verdict& v) {
  if (!sending_.faulted && v.cStat != 204 && v.cStat != 218) rejections_.count(sending, sending_.now);
  // nRec and chNFe are filled only by the stored conflicts, so motive can name them; for other
  // codes they are empty.
  return protXml(limits_.tpAmb, nfe.key, dhRecbto, v.cStat, motive(v.cStat, v.nRec, v.chNFe));
}

std::string BatchJudge::authorised(const NfeFields& nfe, const std::string& dhRecbto) {
  DocRecord record;
  record.key = nfe.key;
  record.nfe = nfe;
  record.authorisedAt = sending_.now;
  record.nProt = protocolNumber(nfe.series.cUF, sending_.now, documents_.nextProtocol());
  record.digVal = digestValue(nfe.text);
  record.nRec = sending_.nRec;
  // For example, an NF-e issued 8 days before reception, with nfeLateAfter at 7 days, is
  // authorised with 150. An NFC-e is always 100 here.
  record.cStat = nfe.series.mod == 55 && sending_.now - nfe.dhEmi > limits_.nfeLateAfter ? 150 : 100;
  record.protXml = protXml(limits_.tpAmb, nfe.key, dhRecbto, record.cStat, motive(record.cStat), record.nProt,
                           record.digVal);
  // Copied before the record is moved into the store, since add also writes the nfeProc file and
  // takes the record over.
  std::string prot = record.protXml;
  documents_.add(std::move(record));
  return prot;
}

}  // namespace sim::sefaz
