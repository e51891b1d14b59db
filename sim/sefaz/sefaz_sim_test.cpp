// The emulator over real TLS with client certificates, driven by libcurl as the client and
// judged, where it matters, by xmllint against the official schemas.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "fiscal/net/certificate.h"
#include "fiscal/net/test_certificates.h"
#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/events.h"
#include "fiscal/nfe/sample.h"
#include "fiscal/nfe/xml_signature.h"
#include "shared/files.h"
#include "sim/sefaz/emulator.h"

namespace sim::sefaz {
namespace {

namespace fs = std::filesystem;
// This folder serves both the emulator's schema validation and the xmllint judge at the end of the
// file.
const std::string kSchemas = std::string(ORL_NFE_SCHEMAS);
const std::string kCnpj = "12345678000195";

// ---------------------------------------------------------------- client side

struct Client {
  std::string cert, key;  // PEM files; empty: no client certificate
};

// status stays 0 when no HTTP response arrived, since libcurl reports 0 for the response code
// then. Tests use this to tell transport failures from HTTP answers.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// This is libcurl's write callback. Returning the full byte count accepts the data; any other
// value would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Each call uses a fresh easy handle, so no connection is reused between requests. The server is
// verified against caFile, and the client certificate is presented only when one is given.
Reply request(int port, const std::string& path, const std::string& body, const std::string& contentType,
              const Client& client, const std::string& caFile, long timeoutMs = 30000, bool get = false,
              const std::string& extraHeader = {}, long sslVersion = CURL_SSLVERSION_DEFAULT) {
  Reply reply;
  CURL* curl = curl_easy_init();
  std::string url = "https://localhost:" + std::to_string(port) + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  if (!client.cert.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSLCERT, client.cert.c_str());
    curl_easy_setopt(curl, CURLOPT_SSLKEY, client.key.c_str());
  }
  curl_slist* headers = nullptr;
  std::string type = "Content-Type: " + contentType;
  // A GET sends no body and no headers, so contentType is ignored; libcurl's default method is
  // GET.
  if (!get) {
    headers = curl_slist_append(headers, type.c_str());
    // extraHeader is used for "Expect: 100-continue" in the size limit test.
    if (!extraHeader.empty()) headers = curl_slist_append(headers, extraHeader.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    // The body length is given explicitly rather than left for libcurl to measure.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, sslVersion);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  // This keeps libcurl from using signals for its timeouts, which matters because some tests call
  // from several threads at once.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  reply.code = curl_easy_perform(curl);
  // When the transfer failed without a response, status keeps the 0 it was given.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

// The SOAP 1.2 media type carries the action as the service's WSDL namespace plus "/" plus its
// operation. The envelope test sends another service's action here and expects a fault.
std::string soapType(const ServiceInfo& s) {
  return std::string("application/soap+xml; charset=utf-8; action=\"") + wsdlNamespace(s) + "/" + s.operation + "\"";
}

std::string envelope(const ServiceInfo& s, const std::string& message) {
  // The message goes verbatim into nfeDadosMsg, with nothing between tags, so the wrapper adds no
  // edit characters of its own.
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:soap12=\"") + kSoap12Namespace +
         "\"><soap12:Body><nfeDadosMsg xmlns=\"" + wsdlNamespace(s) + "\">" + message +
         "</nfeDadosMsg></soap12:Body></soap12:Envelope>";
}

// Every value of an element, in document order.
std::vector<std::string> values(const std::string& xml, const std::string& name) {
  std::vector<std::string> out;
  for (std::string_view raw : rawElements(xml, name)) {
    // The result is the text between the end of the start tag and the last end tag. For an element
    // with children, that is its inner markup.
    size_t begin = raw.find('>') + 1;
    size_t end = raw.rfind("</");
    out.emplace_back(raw.substr(begin, end - begin));
  }
  return out;
}
std::string first(const std::string& xml, const std::string& name) {
  auto all = values(xml, name);
  return all.empty() ? std::string() : all.front();
}

std::string withoutDeclaration(std::string xml) {
  // Removing the declaration and any leading line breaks lets a signed document be embedded in a
  // batch. A declaration there would break the XML, and a line break after the previous '>' would
  // put edit characters between tags, which editCharactersProblem answers with 588.
  if (xml.starts_with("<?xml")) xml.erase(0, xml.find("?>") + 2);
  while (!xml.empty() && (xml[0] == '\n' || xml[0] == '\r')) xml.erase(0, 1);
  return xml;
}

fiscal::nfe::Timestamp nfeTime(long long unixTime) { return fiscal::nfe::Timestamp::fromUnix(unixTime, -180); }

// ---------------------------------------------------------------- fixture

class SefazSim : public ::testing::Test {
protected:
  // Runs once for the whole suite. One emulator and two certificates are shared by every test; the
  // second certificate comes from the expired set and serves as another company's signer.
  static void SetUpTestSuite() {
    const auto& certs = fiscal::net::testing::testCertificates();
    // A failed assertion here returns from set-up early and leaves emulator_ null. SetUp then
    // stops each test at its first line.
    ASSERT_TRUE(certs.ok) << certs.error;
    std::string error;
    signer_ = new fiscal::net::Certificate();
    ASSERT_TRUE(signer_->loadPkcs12File(certs.path("client.pfx"), certs.password, error)) << error;
    otherSigner_ = new fiscal::net::Certificate();
    ASSERT_TRUE(otherSigner_->loadPkcs12File(certs.expiredPath("client.pfx"), certs.password, error)) << error;
    emulator_ = new Emulator(options());
    // The emulator is started on port 0 and a positive port is expected back; later calls read it
    // through port().
    ASSERT_GT(emulator_->start(0, error), 0) << error;
  }
  static void TearDownTestSuite() {
    delete emulator_;
    delete signer_;
    delete otherSigner_;
    // Only emulator_ is nulled, since it is the one pointer SetUp checks.
    emulator_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(emulator_, nullptr);
    // Every test starts from a reset emulator with default limits, because tests store documents,
    // inject faults and change receiptDelayMs on the shared instance.
    emulator_->reset();
    emulator_->authority().limits() = AuthorityLimits{};
  }

  // dataFolder is left unset; only the persistence test sets one on its own copy.
  static EmulatorOptions options() {
    const auto& certs = fiscal::net::testing::testCertificates();
    EmulatorOptions o;
    o.certFile = certs.path("server.pem");
    o.keyFile = certs.path("server.key");
    o.clientCaFile = certs.path("ca.pem");
    o.schemaFolder = kSchemas;
    return o;
  }
  static Client client() {
    const auto& certs = fiscal::net::testing::testCertificates();
    return {certs.path("client.pem"), certs.path("client.key")};
  }
  static std::string ca() { return fiscal::net::testing::testCertificates().path("ca.pem"); }

  // One SOAP call to a service at one of its published paths.
  Reply call(ServiceId id, const std::string& message, long timeoutMs = 30000, Emulator* emulator = nullptr) {
    const ServiceInfo& s = serviceInfo(id);
    int port = (emulator ? emulator : emulator_)->port();
    return request(port, std::string("/ws/") + s.name + ".asmx", envelope(s, message), soapType(s), client(), ca(),
                   timeoutMs);
  }
  // The answer message of a call, checked to be a 200 with the service's answer root.
  std::string answer(ServiceId id, const std::string& message, Emulator* emulator = nullptr) {
    Reply r = call(id, message, 30000, emulator);
    EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, 200) << r.body;
    // Only the service's answer root is cut out of the SOAP body, and exactly one is expected.
    auto roots = rawElements(r.body, serviceInfo(id).answerRoot);
    EXPECT_EQ(roots.size(), 1u) << r.body;
    std::string text = roots.empty() ? std::string() : std::string(roots.front());
    // Every answer is recorded with its request, even when an expectation failed, so that the
    // xmllint test at the end can judge them all.
    answers_.push_back({id, text, message});
    return text;
  }

  // ---- messages

  struct Issued {
    std::string xml;  // signed NFe
    std::string key;
  };
  // A signed sample document; `change` edits the unsigned XML before it is signed. cNF 0
  // keeps the sample's code (drawn anew when it is forbidden for nNF); any other is used
  // as given, forbidden or not.
  static Issued issue(int model, int nNF, long long dhEmi, int cNF = 0,
                      const std::function<void(std::string&)>& change = nullptr,
                      const fiscal::net::Certificate* signer = nullptr) {
    fiscal::nfe::NfeDocumentList list;
    list.settings = fiscal::nfe::sampleSettings();
    list.setCertificate(signer ? signer : signer_);
    fiscal::nfe::NfeDocument& doc = list.add().doc;
    doc = fiscal::nfe::sampleDocument(model);
    // The sample's Id is cleared before the fields that make up the key change.
    doc.infNFe.Id.clear();
    doc.infNFe.ide.nNF = nNF;
    doc.infNFe.ide.dhEmi = nfeTime(dhEmi);
    if (cNF) doc.infNFe.ide.cNF = cNF;
    else if (fiscal::nfe::isForbiddenCNF(doc.infNFe.ide.cNF, nNF)) doc.infNFe.ide.cNF = fiscal::nfe::randomCNF(nNF);
    std::string error, xml;
    if (change) {
      EXPECT_TRUE(list[0].generateXml(list.settings, xml, error)) << error;
      change(xml);
      std::string signedXml;
      EXPECT_TRUE(fiscal::nfe::signXml(xml, "infNFe", signer ? *signer : *signer_, signedXml, error)) << error;
      xml = signedXml;
    } else {
      EXPECT_TRUE(list.sign(error)) << error;
      xml = list[0].xmlOriginal;
    }
    // The key is taken from the signed Id; it is empty when no Id of "NFe" plus 44 digits is
    // found.
    xml = withoutDeclaration(xml);
    std::smatch m;
    std::regex_search(xml, m, std::regex("Id=\"NFe([0-9]{44})\""));
    return {xml, m.size() > 1 ? m[1].str() : std::string()};
  }
  static std::string batch(const std::vector<std::string>& nfes, bool synchronous) {
    // Documents are joined without any whitespace, and indSinc is 1 only for a synchronous
    // sending.
    std::string out = std::string("<enviNFe xmlns=\"") + kNfeNamespace + "\" versao=\"4.00\"><idLote>42</idLote>" +
                      "<indSinc>" + (synchronous ? "1" : "0") + "</indSinc>";
    for (const std::string& n : nfes) out += n;
    return out + "</enviNFe>";
  }
  static std::string statusQuery() {
    // Uses tpAmb 2; the envelope test sends the same query with tpAmb 1 to get 252.
    return std::string("<consStatServ xmlns=\"") + kNfeNamespace +
           "\" versao=\"4.00\"><tpAmb>2</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ>";
  }
  static std::string situationQuery(const std::string& key) {
    return std::string("<consSitNFe xmlns=\"") + kNfeNamespace +
           "\" versao=\"4.00\"><tpAmb>2</tpAmb><xServ>CONSULTAR</xServ><chNFe>" + key + "</chNFe></consSitNFe>";
  }
  static std::string receiptQuery(const std::string& nRec) {
    return std::string("<consReciNFe xmlns=\"") + kNfeNamespace + "\" versao=\"4.00\"><tpAmb>2</tpAmb><nRec>" + nRec +
           "</nRec></consReciNFe>";
  }
  // Builds a one-event batch signed on infEvento. A cancellation carries detail as nProt with a
  // fixed justification; any other type carries it as the correction text.
  static std::string event(int tpEvento, const std::string& key, int nSeq, long long when,
                           const std::string& detail) {
    fiscal::nfe::EventBatch b;
    b.idLote = 7;
    fiscal::nfe::Event e;
    e.infEvento.tpEvento = tpEvento;
    e.infEvento.chNFe = key;
    e.infEvento.CNPJCPF = kCnpj;
    e.infEvento.nSeqEvento = nSeq;
    e.infEvento.dhEvento = nfeTime(when);
    if (tpEvento == fiscal::nfe::kEventCancellation) {
      e.infEvento.detEvento.nProt = detail;
      e.infEvento.detEvento.xJust = "Erro na digitacao da quantidade do item";
    } else {
      e.infEvento.detEvento.xCorrecao = detail;
    }
    fiscal::nfe::EventBatch::complete(e.infEvento);
    b.events.push_back(e);
    std::string signedXml, error;
    EXPECT_TRUE(fiscal::nfe::signXml(b.requestXml(), "infEvento", *signer_, signedXml, error)) << error;
    return withoutDeclaration(signedXml);
  }
  // year2 is the two-digit year. The state (35) and series (1) are fixed, so ranges of the same
  // model collide with one another.
  static std::string voiding(int mod, int ini, int fin, int year2) {
    fiscal::nfe::InutRequest r;
    r.cUF = 35;
    r.ano = year2;
    r.CNPJ = kCnpj;
    r.mod = mod;
    r.serie = 1;
    r.nNFIni = ini;
    r.nNFFin = fin;
    r.xJust = "Numeracao pulada por falha no sistema";
    std::string signedXml, error;
    EXPECT_TRUE(fiscal::nfe::signXml(r.requestXml(), "infInut", *signer_, signedXml, error)) << error;
    return withoutDeclaration(signedXml);
  }
  // This is the emulator's clock, which tests shift and reset, not the host's clock.
  long long now() { return emulator_->authority().now(); }
  // 31556952 is 365.2425 × 86400, so this counts whole average-length years since 1970 and keeps
  // two digits.
  int year2() { return static_cast<int>((1970 + now() / 31556952) % 100); }

  // Authorises one document synchronously; its protocol number.
  std::string authorised(const Issued& doc) {
    std::string a = answer(ServiceId::Authorisation, batch({doc.xml}, true));
    // 104 is the batch's status and 100 the document's.
    EXPECT_EQ(values(a, "cStat"), (std::vector<std::string>{"104", "100"})) << a;
    return first(a, "nProt");
  }

  static Emulator* emulator_;
  static fiscal::net::Certificate* signer_;
  static fiscal::net::Certificate* otherSigner_;
  struct Produced {
    ServiceId id;
    std::string xml;
    std::string request;
  };
  // answers_ is never cleared by SetUp, so it gathers the answers of every test run before the
  // xmllint test.
  static std::vector<Produced> answers_;
};

Emulator* SefazSim::emulator_ = nullptr;
fiscal::net::Certificate* SefazSim::signer_ = nullptr;
fiscal::net::Certificate* SefazSim::otherSigner_ = nullptr;
std::vector<SefazSim::Produced> SefazSim::answers_;

// ---------------------------------------------------------------- transport

TEST_F(SefazSim, RefusesClientsWithoutCertificateOrFromAnotherAuthority) {
  // mkdtemp replaces the X's in place, so pattern then holds the folder's name.
  char pattern[] = "/tmp/sefaz-other-ca-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string other = pattern;
  // The script reads the password from the named environment variable rather than from its command
  // line.
  setenv("SEFAZ_SIM_TEST_PASS", "outra-senha", 1);
  const std::string make = "bash '" + std::string(ORL_SOURCE_ROOT) +
                           "/scripts/make-test-cert' --password-env SEFAZ_SIM_TEST_PASS --cnpj " + kCnpj + " '" +
                           other + "' >/dev/null 2>&1";
  // This builds a complete certificate set under another CA for the same CNPJ, so only the chain
  // of trust differs from the accepted client.
  ASSERT_EQ(std::system(make.c_str()), 0);
  const auto& certs = fiscal::net::testing::testCertificates();
  const ServiceInfo& s = serviceInfo(ServiceId::Status);
  const std::string body = envelope(s, statusQuery());
  const struct {
    const char* what;
    Client client;
  } refused[] = {
      {"no certificate", {}},
      {"another CA", {other + "/client.pem", other + "/client.key"}},
      {"expired", {certs.expiredPath("client.pem"), certs.expiredPath("client.key")}},
  };
  for (const auto& c : refused) {
    // TLS 1.3 reports the refusal on the first read, TLS 1.2 already in the handshake.
    Reply r = request(emulator_->port(), "/ws/NFeStatusServico4.asmx", body, soapType(s), c.client, ca());
    EXPECT_EQ(r.code, CURLE_RECV_ERROR) << c.what << ": " << curl_easy_strerror(r.code);
    EXPECT_EQ(r.body, "") << c.what;
    // Pinning TLS 1.2 as both minimum and maximum makes the refusal show up in the handshake.
    r = request(emulator_->port(), "/ws/NFeStatusServico4.asmx", body, soapType(s), c.client, ca(), 30000, false, {},
                static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    EXPECT_EQ(r.code, CURLE_SSL_CONNECT_ERROR) << c.what << ": " << curl_easy_strerror(r.code);
  }
  // No refused connection reached the service or its call counter.
  EXPECT_EQ(emulator_->calls("NFeStatusServico4"), 0);
  // The accepted client is then served normally, and it is the first call counted.
  std::string a = answer(ServiceId::Status, statusQuery());
  EXPECT_EQ(first(a, "cStat"), "107");
  EXPECT_EQ(first(a, "xMotivo"), "Serviço em Operação");
  EXPECT_EQ(emulator_->calls("NFeStatusServico4"), 1);
  fs::remove_all(other);
}

TEST_F(SefazSim, EveryPublishedPathReachesItsService) {
  // The endpoint tables name each service by an element; every URL there must land on it.
  const std::map<std::string, ServiceId> byElement = {
      {"NfeStatusServico", ServiceId::Status},          {"NfeAutorizacao", ServiceId::Authorisation},
      {"NfeRetAutorizacao", ServiceId::Receipt},        {"NfeConsultaProtocolo", ServiceId::Consultation},
      {"NfeInutilizacao", ServiceId::Voiding},          {"RecepcaoEvento", ServiceId::Event}};
  std::set<std::string> statusPaths;
  int checked = 0;
  // There are two endpoint tables, one for model 55 and one for model 65.
  for (const char* file : {"wsnfe_4.00_mod55.xml", "wsnfe_4.00_mod65.xml"}) {
    std::string text;
    ASSERT_TRUE(shared::readFileBytes(std::string(ORL_TEST_FIXTURES) + "/nfe/data/" + file, text));
    // The captures are the element name, the operation attribute and the URL path after the host.
    std::regex entry("<(\\w+) method=\"[^\"]*\" operation=\"([^\"]*)\"[^>]*>https://[^/<]+(/[^<]*)<");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it) {
      auto expected = byElement.find((*it)[1].str());
      // EPEC and the national environment's own services share the event element name.
      if (expected == byElement.end() || (*it)[2].str().find("EPEC") != std::string::npos) continue;
      // Entries whose path ends in RecepcaoEvento.asmx with operation RecepcaoEvento are left out
      // as well.
      if ((*it)[3].str().find("RecepcaoEvento.asmx") != std::string::npos && (*it)[2].str() == "RecepcaoEvento")
        continue;
      const ServiceInfo* found = serviceByPath((*it)[3].str());
      ASSERT_NE(found, nullptr) << file << " " << (*it)[3].str();
      EXPECT_EQ(found->id, expected->second) << (*it)[3].str();
      // The paths go into a set, so each distinct status path is called once below.
      if (expected->second == ServiceId::Status) statusPaths.insert((*it)[3].str());
      ++checked;
    }
  }
  // The threshold shows that the regex really matched the tables instead of silently finding
  // nothing.
  EXPECT_GT(checked, 200);
  const ServiceInfo& s = serviceInfo(ServiceId::Status);
  for (const std::string& path : statusPaths) {
    // Each status path gets a real call and must answer 107.
    Reply r = request(emulator_->port(), path, envelope(s, statusQuery()), soapType(s), client(), ca());
    EXPECT_EQ(first(r.body, "cStat"), "107") << path << ": " << r.body;
  }
}

TEST_F(SefazSim, EnvelopeProblemsAreSoapFaultsOrRejections) {
  const ServiceInfo& st = serviceInfo(ServiceId::Status);
  const ServiceInfo& au = serviceInfo(ServiceId::Authorisation);
  const std::string path = "/ws/NFeStatusServico4.asmx";
  // A SOAP 1.1 envelope is sent under the SOAP 1.2 media type, which is expected to give
  // VersionMismatch rather than a plain fault.
  const std::string soap11 = "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                             "<soap:Body><nfeDadosMsg xmlns=\"" + wsdlNamespace(st) + "\">" + statusQuery() +
                             "</nfeDadosMsg></soap:Body></soap:Envelope>";
  const struct {
    const char* what;
    std::string body, type;
    long http;
    std::string expect;  // in the body
  } cases[] = {
      {"SOAP 1.1 media type", envelope(st, statusQuery()), "text/xml; charset=utf-8", 415, "soap:Fault"},
      {"action of another service", envelope(st, statusQuery()), soapType(au), 500, "soap:Fault"},
      {"namespace of another service", envelope(au, statusQuery()), soapType(st), 500, "soap:Fault"},
      {"SOAP 1.1 envelope", soap11, soapType(st), 500, "VersionMismatch"},
      {"not XML", "<soap12:Envelope", soapType(st), 500, "soap:Fault"},
      {"wrong root", envelope(st, situationQuery(std::string(44, '1'))), soapType(st), 200, "<cStat>516</cStat>"},
      {"no version", envelope(st, "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb>"
                                  "<cUF>35</cUF><xServ>STATUS</xServ></consStatServ>"),
       soapType(st), 200, "<cStat>517</cStat>"},
      {"newer version", envelope(st, "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"10.00\">"
                                     "<tpAmb>2</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ>"),
       soapType(st), 200, "<cStat>238</cStat>"},
      {"older version", envelope(st, "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"3.10\">"
                                     "<tpAmb>2</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ>"),
       soapType(st), 200, "<cStat>239</cStat>"},
      {"schema", envelope(st, "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
                              "<tpAmb>2</tpAmb><xServ>STATUS</xServ></consStatServ>"),
       soapType(st), 200, "<cStat>215</cStat><xMotivo>Rejeição: Falha no schema XML</xMotivo>"},
      {"edit characters", envelope(st, "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">\n"
                                       "  <tpAmb>2</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ>"),
       soapType(st), 200, "<cStat>588</cStat>"},
      {"production message", envelope(st, "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
                                          "<tpAmb>1</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ>"),
       soapType(st), 200, "<cStat>252</cStat>"},
  };
  // Transport problems come back as SOAP faults with HTTP 415 or 500, while problems with the
  // message itself are answered 200 with a rejection cStat.
  for (const auto& c : cases) {
    Reply r = request(emulator_->port(), path, c.body, c.type, client(), ca());
    EXPECT_EQ(r.code, CURLE_OK) << c.what;
    EXPECT_EQ(r.status, c.http) << c.what << ": " << r.body;
    EXPECT_NE(r.body.find(c.expect), std::string::npos) << c.what << ": " << r.body;
  }
  // A batch above 500 KB, sent the way libcurl sends large bodies (Expect: 100-continue).
  const std::string big = std::string("<enviNFe xmlns=\"") + kNfeNamespace +
                          "\" versao=\"4.00\"><idLote>1</idLote><indSinc>1</indSinc><!--" + std::string(600 * 1024, 'x') +
                          "--></enviNFe>";
  Reply tooBig = request(emulator_->port(), "/ws/NFeAutorizacao4.asmx", envelope(au, big), soapType(au), client(), ca(),
                         30000, false, "Expect: 100-continue");
  EXPECT_EQ(first(tooBig.body, "cStat"), "214") << tooBig.body;
  EXPECT_EQ(first(tooBig.body, "xMotivo"), "Rejeição: Tamanho da mensagem excedeu o limite estabelecido");
  // A path that belongs to no service gives 404.
  Reply unknown = request(emulator_->port(), "/ws/NfeDownloadNF.asmx", "x", soapType(st), client(), ca());
  EXPECT_EQ(unknown.status, 404);
}

// ---------------------------------------------------------------- authorisation

TEST_F(SefazSim, AuthorisesOnceThenAnswersDuplicatesWithTheFirstKey) {
  // The emission time is one minute before the emulator's clock.
  Issued doc = issue(55, 101, now() - 60);
  std::string a = answer(ServiceId::Authorisation, batch({doc.xml}, true));
  EXPECT_EQ(values(a, "cStat"), (std::vector<std::string>{"104", "100"})) << a;
  EXPECT_EQ(values(a, "xMotivo")[1], "Autorizado o uso da NF-e");
  EXPECT_EQ(first(a, "chNFe"), doc.key);
  // The protocol must be 15 digits beginning with 135, as the regex requires.
  EXPECT_TRUE(std::regex_match(first(a, "nProt"), std::regex("135[0-9]{12}"))) << first(a, "nProt");
  // digVal must echo the DigestValue of the signed document.
  EXPECT_EQ(first(a, "digVal"), first(doc.xml, "DigestValue"));

  // The same bytes sent again give 204, with the first batch's receipt number in the reason.
  std::string again = answer(ServiceId::Authorisation, batch({doc.xml}, true));
  EXPECT_EQ(values(again, "cStat")[1], "204");
  EXPECT_TRUE(std::regex_match(values(again, "xMotivo")[1],
                               std::regex("Rejeição: Duplicidade de NF-e \\[nRec:[0-9]{15}\\]")))
      << again;

  // The same number with cNF 13579246 gives a different key, which is refused with 539 naming the
  // first key.
  Issued sameNumber = issue(55, 101, now() - 60, 13579246);
  ASSERT_NE(sameNumber.key, doc.key);
  std::string other = answer(ServiceId::Authorisation, batch({sameNumber.xml}, true));
  EXPECT_EQ(values(other, "cStat")[1], "539");
  EXPECT_TRUE(std::regex_match(values(other, "xMotivo")[1],
                               std::regex("Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso "
                                          "\\[chNFe: " + doc.key + "\\]\\[nRec:[0-9]{15}\\]")))
      << other;

  std::string situation = answer(ServiceId::Consultation, situationQuery(doc.key));
  EXPECT_EQ(first(situation, "cStat"), "100");
  // Consultation returns the stored protNFe byte for byte.
  EXPECT_EQ(rawElements(situation, "protNFe").front(), rawElements(a, "protNFe").front());
  EXPECT_EQ(emulator_->authority().documentCount(), 1u);
}

// Whatever changes a signed document, its digest or its signature value is caught (297),
// and so is a signature that does not belong to the document.
TEST_F(SefazSim, RefusesTamperedSignatures) {
  const long long t = now() - 60;
  const Issued good = issue(65, 301, t);
  const Issued other = issue(65, 302, t);
  // Returns the text between the first open and the following close.
  auto between = [](const std::string& xml, const std::string& open, const std::string& close) {
    const size_t begin = xml.find(open) + open.size();
    return xml.substr(begin, xml.find(close, begin) - begin);
  };
  // Replaces only the first occurrence, and flags a missing one.
  auto replaced = [](std::string xml, const std::string& from, const std::string& to) {
    const size_t at = xml.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) xml.replace(at, from.size(), to);
    return xml;
  };
  const std::string digest = between(good.xml, "<DigestValue>", "</DigestValue>");
  const std::string value = between(good.xml, "<SignatureValue>", "</SignatureValue>");
  const std::string certificate = between(good.xml, "<X509Certificate>", "</X509Certificate>");
  const std::string signature = "<Signature" + between(good.xml, "<Signature", "</Signature>") + "</Signature>";
  const std::string otherSignature = "<Signature" + between(other.xml, "<Signature", "</Signature>") + "</Signature>";
  // The street and the district of the issuer's address, each moved to the other's place.
  const std::string street = "<xLgr>" + between(good.xml, "<xLgr>", "</xLgr>") + "</xLgr>";
  const std::string district = "<xBairro>" + between(good.xml, "<xBairro>", "</xBairro>") + "</xBairro>";
  const std::string streetText = between(street, ">", "<"), districtText = between(district, ">", "<");
  ASSERT_NE(streetText, districtText);
  // Swapping the two texts keeps every character and only moves them, yet the digest must still
  // fail.
  const std::string moved = replaced(replaced(good.xml, street, "<xLgr>" + districtText + "</xLgr>"), district,
                                     "<xBairro>" + streetText + "</xBairro>");
  const struct {
    const char* what;
    std::string xml;
    const char* cStat;
  } cases[] = {
      {"digest of another document", replaced(good.xml, digest, between(other.xml, "<DigestValue>", "</DigestValue>")), "297"},
      {"signature value of another document",
       replaced(good.xml, value, between(other.xml, "<SignatureValue>", "</SignatureValue>")), "297"},
      {"street and district moved into each other's place", moved, "297"},
      {"another company's certificate", replaced(good.xml, certificate, otherSigner_->certificateBase64()), "297"},
      // Its Reference names the other document: the signature vouches for nothing here.
      {"whole signature of another document", replaced(good.xml, signature, otherSignature), "298"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.xml, good.xml);
    const std::string a = answer(ServiceId::Authorisation, batch({c.xml}, true));
    EXPECT_EQ(values(a, "cStat"), (std::vector<std::string>{"104", c.cStat})) << a;
  }
  // No refused variant was stored.
  EXPECT_EQ(emulator_->authority().documentCount(), 0u);
  // The untouched original is then authorised, so the refusals did not block it.
  EXPECT_EQ(values(answer(ServiceId::Authorisation, batch({good.xml}, true)), "cStat")[1], "100");
}

TEST_F(SefazSim, RefusesBadDocumentsWithTheirOfficialStatus) {
  const long long t = now() - 60;
  // Returns an edit for issue(); the ASSERT inside returns from that edit only.
  auto swap = [](const std::string& from, const std::string& to) {
    return [from, to](std::string& xml) {
      size_t at = xml.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      xml.replace(at, from.size(), to);
    };
  };
  Issued good = issue(55, 201, t);
  // Cutting the signature off and reclosing NFe fails the batch schema, so the answer has no 104
  // and no document status.
  std::string unsignedXml = good.xml.substr(0, good.xml.find("<Signature")) + "</NFe>";
  // Renaming the first xNome after signing breaks the digest, which gives 297.
  std::string changed = std::regex_replace(good.xml, std::regex("<xNome>[^<]*</xNome>"), "<xNome>OUTRO NOME LTDA</xNome>",
                                           std::regex_constants::format_first_only);
  // cDV is raised by one modulo 10 (9 becomes 0) before signing. The signature holds, but the
  // composed key's check digit is wrong, which gives 253.
  Issued badDigit = issue(55, 202, t, 0, [&](std::string& xml) {
    std::smatch m;
    std::regex_search(xml, m, std::regex("<cDV>([0-9])</cDV>"));
    swap(m[0].str(), "<cDV>" + std::to_string((std::stoi(m[1].str()) + 1) % 10) + "</cDV>")(xml);
  });
  // The added space sits inside natOp's text, after '>' and before a letter rather than '<', so it
  // fails the schema (225) and not the edit character check.
  Issued badSchema = issue(55, 203, t, 0, swap("<natOp>", "<natOp> "));
  // A signature from the other certificate gives 213, because the CNPJ roots differ.
  Issued otherCompany = issue(55, 204, t, 0, nullptr, otherSigner_);
  Issued lateNfce = issue(65, 205, now() - 20 * 60);
  Issued future = issue(55, 206, now() + 3600);
  Issued tooOld = issue(55, 207, now() - 40 * 86400);
  // A cNF equal to nNF (210) is expected to give 897.
  Issued codeIsNumber = issue(55, 210, t, 210);
  // 1234567 is padded to 01234567, a run of digits in sequence, which gives 897; the next line
  // checks that padding.
  Issued codeInSequence = issue(55, 211, t, 1234567);
  ASSERT_NE(codeInSequence.xml.find("<cNF>01234567</cNF>"), std::string::npos);
  const struct {
    const char* what;
    std::string batch;
    std::vector<std::string> cStat;
    std::string xMotivo;  // of the last cStat
  } cases[] = {
      {"unsigned", batch({unsignedXml}, true), {"225"}, "Rejeição: Falha no Schema XML do lote de NFe"},
      {"changed after signing", batch({changed}, true), {"104", "297"}, "Rejeição: Assinatura difere do calculado"},
      {"schema", batch({badSchema.xml}, true), {"225"}, "Rejeição: Falha no Schema XML do lote de NFe"},
      {"check digit", batch({badDigit.xml}, true), {"104", "253"},
       "Rejeição: Digito Verificador da chave de acesso composta inválida"},
      {"signed by another company", batch({otherCompany.xml}, true), {"104", "213"},
       "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital"},
      {"late NFC-e", batch({lateNfce.xml}, true), {"104", "704"}, "Rejeição: NFC-e com Data-Hora de emissão atrasada"},
      {"emitted in the future", batch({future.xml}, true), {"104", "703"},
       "Rejeição: Data-Hora de Emissão posterior ao horário de recebimento"},
      {"too old", batch({tooOld.xml}, true), {"104", "228"}, "Rejeição: Data de Emissão muito atrasada"},
      {"numeric code equal to the number", batch({codeIsNumber.xml}, true), {"104", "897"},
       "Rejeição: Código numérico em formato inválido"},
      {"numeric code in sequence", batch({codeInSequence.xml}, true), {"104", "897"},
       "Rejeição: Código numérico em formato inválido"},
      {"synchronous with two", batch({good.xml, badDigit.xml}, true), {"764"},
       "Rejeição: Solicitada resposta síncrona para Lote com mais de uma NF-e (indSinc=1)"},
      {"models mixed", batch({good.xml, lateNfce.xml}, false), {"765"}, "Rejeição: Lote só poderá conter NF-e ou NFC-e"},
  };
  for (const auto& c : cases) {
    std::string a = answer(ServiceId::Authorisation, c.batch);
    EXPECT_EQ(values(a, "cStat"), c.cStat) << c.what << ": " << a;
    EXPECT_EQ(values(a, "xMotivo").back(), c.xMotivo) << c.what;
    // No case may yield a protocol.
    EXPECT_TRUE(values(a, "nProt").empty()) << c.what;
  }
  EXPECT_EQ(emulator_->authority().documentCount(), 0u);
  // A fresh NFC-e and a week-old NF-e still go through (the latter with 150).
  EXPECT_EQ(values(answer(ServiceId::Authorisation, batch({issue(65, 208, now() - 60).xml}, true)), "cStat")[1], "100");
  // Ten days old, the document is still authorised, with 150 instead of 100.
  EXPECT_EQ(values(answer(ServiceId::Authorisation, batch({issue(55, 209, now() - 10 * 86400).xml}, true)), "cStat")[1],
            "150");
}

TEST_F(SefazSim, RejectedDocumentSentAgainAndAgainIsBlockedForAnHour) {
  // The document-level cStat of a synchronous sending, or the whole answer when there is none.
  auto sent = [&](const Issued& doc) {
    std::string a = answer(ServiceId::Authorisation, batch({doc.xml}, true));
    std::vector<std::string> codes = values(a, "cStat");
    // Returns the document status, or the whole answer when the shape is unexpected, so that a
    // failure prints it.
    return codes.size() == 2 && codes[0] == "104" && first(a, "chNFe") == doc.key ? codes[1] : a;
  };
  auto control = [&](const std::string& path, const std::string& body) {
    EXPECT_EQ(request(emulator_->port(), path, body, "text/plain", client(), ca()).status, 200) << path;
  };
  // cNF equal to nNF makes every evaluation refuse the document with 897.
  const Issued looping = issue(55, 230, now() - 60, 230);  // 897 each time it is evaluated

  // A sending whose answer a fault took away is not counted.
  std::string error;
  ASSERT_TRUE(emulator_->setFaults("NFeAutorizacao4 drop=after count=1", error)) << error;
  // drop=after processes the sending but never answers it, and this refusal must not count.
  EXPECT_NE(call(ServiceId::Authorisation, batch({looping.xml}, true)).code, CURLE_OK);
  // Three evaluated refusals are expected, and then the fourth identical sending is answered 656
  // without evaluation.
  for (const char* expected : {"897", "897", "897", "656"}) EXPECT_EQ(sent(looping), expected);
  std::string blocked = answer(ServiceId::Authorisation, batch({looping.xml}, true));
  EXPECT_EQ(values(blocked, "cStat"), (std::vector<std::string>{"104", "656"})) << blocked;
  EXPECT_EQ(values(blocked, "xMotivo").back(), "Rejeição: Consumo Indevido");
  EXPECT_TRUE(values(blocked, "nProt").empty());

  // Only that document: another rejected one is evaluated, an authorised one keeps its 204.
  EXPECT_EQ(sent(issue(55, 231, now() - 60, 231)), "897");
  const Issued good = issue(55, 232, now() - 60);
  // Repeats of an authorised document keep getting 204 and are never blocked.
  for (const char* expected : {"100", "204", "204", "204", "204", "204"}) EXPECT_EQ(sent(good), expected);

  // The block lasts an hour from the first rejection; then the count starts over.
  control("/sim/clock", "+1800");
  EXPECT_EQ(sent(looping), "656");
  // After these 1801 seconds the clock is 3601 seconds past the first refusal, so the entry has
  // expired.
  control("/sim/clock", "+1801");
  // The count starts over from one: three refusals again, then 656.
  for (const char* expected : {"897", "897", "897", "656"}) EXPECT_EQ(sent(looping), expected);

  control("/sim/reset", "");
  // A reset forgets the refusals as well.
  EXPECT_EQ(sent(looping), "897");
}

TEST_F(SefazSim, AsynchronousBatchAnswersThroughTheReceipt) {
  std::vector<std::string> docs = {issue(55, 301, now() - 60).xml, issue(55, 302, now() - 60).xml};
  // An asynchronous batch of two gets 103 and a 15-digit receipt number.
  std::string a = answer(ServiceId::Authorisation, batch(docs, false));
  EXPECT_EQ(first(a, "cStat"), "103");
  EXPECT_EQ(first(a, "xMotivo"), "Lote recebido com sucesso");
  const std::string nRec = first(a, "nRec");
  ASSERT_TRUE(std::regex_match(nRec, std::regex("[0-9]{15}"))) << a;

  ASSERT_TRUE([&] {
    std::string error;
    // The first receipt query is made to report 105, as if the batch were still in processing.
    return emulator_->setFaults("NFeRetAutorizacao4 status=105 count=1", error);
  }());
  std::string pending = answer(ServiceId::Receipt, receiptQuery(nRec));
  EXPECT_EQ(first(pending, "cStat"), "105");
  EXPECT_EQ(first(pending, "xMotivo"), "Lote em processamento");
  std::string done = answer(ServiceId::Receipt, receiptQuery(nRec));
  // The full answer holds the batch status and one 100 for each document, each with its own nProt.
  EXPECT_EQ(values(done, "cStat"), (std::vector<std::string>{"104", "100", "100"})) << done;
  EXPECT_EQ(values(done, "nProt").size(), 2u);

  // A processing time keeps the batch at 105 until it has passed.
  emulator_->authority().limits().receiptDelayMs = 600000;
  std::string slow = answer(ServiceId::Authorisation, batch({issue(55, 303, now() - 60).xml}, false));
  EXPECT_EQ(first(answer(ServiceId::Receipt, receiptQuery(first(slow, "nRec"))), "cStat"), "105");
  // An unknown receipt number gives 106.
  EXPECT_EQ(first(answer(ServiceId::Receipt, receiptQuery("351999999999999")), "cStat"), "106");
}

// ---------------------------------------------------------------- consultation and events

TEST_F(SefazSim, ConsultationOfUnknownAndMalformedKeys) {
  // The key is valid but never authorised, so it gives 217.
  Issued doc = issue(55, 401, now() - 60);
  // The last digit is raised by one modulo 10, so keyProblem returns 236.
  std::string wrongDigit = doc.key.substr(0, 43) + std::to_string((doc.key[43] - '0' + 1) % 10);
  const struct {
    std::string key;
    std::string cStat, xMotivo;
  } cases[] = {
      {doc.key, "217", "Rejeição: NF-e não consta na base de dados da SEFAZ"},
      {wrongDigit, "236", "Rejeição: Chave de Acesso com dígito verificador inválido"},
  };
  for (const auto& c : cases) {
    std::string a = answer(ServiceId::Consultation, situationQuery(c.key));
    EXPECT_EQ(first(a, "cStat"), c.cStat) << a;
    EXPECT_EQ(first(a, "xMotivo"), c.xMotivo);
  }
}

TEST_F(SefazSim, CancellationAndCorrectionLetter) {
  // Emitted two hours before authorisation, which leaves room for event times between the two.
  Issued doc = issue(55, 501, now() - 2 * 3600);
  const std::string nProt = authorised(doc);
  using fiscal::nfe::kEventCancellation;
  using fiscal::nfe::kEventCorrection;
  const std::string text = "Correcao do endereco do destinatario";
  // The steps depend on one another and must run in this order: each event changes the stored
  // state the next one meets.
  const struct {
    const char* what;
    std::string message;
    std::string cStat;
  } steps[] = {
      {"correction", event(kEventCorrection, doc.key, 1, now(), text), "135"},
      {"same correction again", event(kEventCorrection, doc.key, 1, now(), text), "573"},
      {"second correction", event(kEventCorrection, doc.key, 2, now(), text), "135"},
      {"event ahead of the clock", event(kEventCancellation, doc.key, 1, now() + 3600, nProt), "578"},
      {"event before the authorisation", event(kEventCancellation, doc.key, 1, now() - 3600, nProt), "579"},
      {"event before the emission", event(kEventCancellation, doc.key, 1, now() - 3 * 3600, nProt), "577"},
      {"wrong protocol", event(kEventCancellation, doc.key, 1, now(), "135000000000000"), "222"},
      {"unknown key", event(kEventCancellation, issue(55, 502, now()).key, 1, now(), nProt), "494"},
      {"cancellation", event(kEventCancellation, doc.key, 1, now(), nProt), "135"},
      {"cancellation again", event(kEventCancellation, doc.key, 1, now(), nProt), "573"},
      {"correction of a cancelled document", event(kEventCorrection, doc.key, 3, now(), text), "580"},
  };
  for (const auto& s : steps) {
    std::string a = answer(ServiceId::Event, s.message);
    EXPECT_EQ(values(a, "cStat"), (std::vector<std::string>{"128", s.cStat})) << s.what << ": " << a;
    if (s.cStat == "135") {
      EXPECT_EQ(values(a, "xMotivo")[1], "Evento registrado e vinculado a NF-e");
      EXPECT_EQ(values(a, "nProt").size(), 1u) << s.what;
    }
  }
  std::string situation = answer(ServiceId::Consultation, situationQuery(doc.key));
  EXPECT_EQ(first(situation, "cStat"), "101");
  EXPECT_EQ(first(situation, "xMotivo"), "Cancelamento de NF-e homologado");
  EXPECT_EQ(first(situation, "nProt"), nProt);
  auto events = rawElements(situation, "procEventoNFe");
  // The two corrections and the cancellation are kept in order, so the third is the cancellation.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_NE(events[2].find("<tpEvento>110111</tpEvento>"), std::string::npos);
  std::string error;
  // The stored event must still verify, which shows it was kept exactly as signed.
  EXPECT_TRUE(fiscal::nfe::verifyXml(events[2], error)) << error;  // the event exactly as signed
}

TEST_F(SefazSim, CancellationDeadlines) {
  using fiscal::nfe::kEventCancellation;
  Issued nfce = issue(65, 601, now() - 60);
  Issued nfe = issue(55, 602, now() - 60);
  Issued nfeLate = issue(55, 603, now() - 60);
  const std::string pNfce = authorised(nfce), pNfe = authorised(nfe), pLate = authorised(nfeLate);
  // The clock shifts add up. The NF-e is cancelled about 25.5 hours after authorisation and
  // accepted late with 155, and the third NF-e, over a week on, is refused.
  emulator_->shiftClock(31 * 60);
  EXPECT_EQ(values(answer(ServiceId::Event, event(kEventCancellation, nfce.key, 1, now(), pNfce)), "cStat")[1], "501");
  emulator_->shiftClock(25 * 3600);
  std::string late = answer(ServiceId::Event, event(kEventCancellation, nfe.key, 1, now(), pNfe));
  EXPECT_EQ(values(late, "cStat")[1], "155");
  EXPECT_EQ(values(late, "xMotivo")[1], "Cancelamento homologado fora de prazo");
  EXPECT_EQ(first(answer(ServiceId::Consultation, situationQuery(nfe.key)), "cStat"), "151");
  emulator_->shiftClock(7 * 86400);
  std::string refused = answer(ServiceId::Event, event(kEventCancellation, nfeLate.key, 1, now(), pLate));
  EXPECT_EQ(values(refused, "cStat")[1], "501");
  EXPECT_EQ(values(refused, "xMotivo")[1], "Rejeição: Prazo de Cancelamento superior ao previsto na Legislação");
}

// ---------------------------------------------------------------- voiding

TEST_F(SefazSim, VoidingRanges) {
  // Authorising number 750 makes the range 745-755 contain a used number, which gives 241.
  authorised(issue(55, 750, now() - 60));
  const int y = year2();
  const struct {
    const char* what;
    std::string message;
    std::string cStat;
  } steps[] = {
      {"range", voiding(55, 700, 710, y), "102"},
      {"same range", voiding(55, 700, 710, y), "563"},
      {"overlapping range", voiding(55, 705, 720, y), "256"},
      {"range with a used number", voiding(55, 745, 755, y), "241"},
      {"inverted range", voiding(55, 790, 780, y), "224"},
      {"next year", voiding(55, 800, 801, (y + 1) % 100), "453"},
      {"other model, same numbers", voiding(65, 700, 710, y), "102"},
  };
  for (const auto& s : steps) {
    std::string a = answer(ServiceId::Voiding, s.message);
    EXPECT_EQ(first(a, "cStat"), s.cStat) << s.what << ": " << a;
  }
  // The repeated range is sent once more to check the reason that goes with 563.
  EXPECT_EQ(first(answer(ServiceId::Voiding, voiding(55, 700, 710, y)), "xMotivo"),
            "Rejeição: Já existe pedido de Inutilização com a mesma faixa de inutilização");
  // A voided number cannot be authorised afterwards.
  EXPECT_EQ(values(answer(ServiceId::Authorisation, batch({issue(55, 703, now() - 60).xml}, true)), "cStat")[1], "206");
}

// ---------------------------------------------------------------- faults

TEST_F(SefazSim, InjectedFaults) {
  std::string error;
  Issued doc = issue(55, 801, now() - 60);

  // Dropped before: nothing was processed.
  ASSERT_TRUE(emulator_->setFaults("NFeAutorizacao4 drop=before count=1", error)) << error;
  // drop=before fails the call before anything is processed, so consultation still gives 217.
  EXPECT_NE(call(ServiceId::Authorisation, batch({doc.xml}, true)).code, CURLE_OK);
  EXPECT_EQ(first(answer(ServiceId::Consultation, situationQuery(doc.key)), "cStat"), "217");

  // Dropped after: authorised, but the client never heard; resending says 204.
  ASSERT_TRUE(emulator_->setFaults("NFeAutorizacao4 drop=after count=1", error)) << error;
  EXPECT_NE(call(ServiceId::Authorisation, batch({doc.xml}, true)).code, CURLE_OK);
  EXPECT_EQ(first(answer(ServiceId::Consultation, situationQuery(doc.key)), "cStat"), "100");
  EXPECT_EQ(values(answer(ServiceId::Authorisation, batch({doc.xml}, true)), "cStat")[1], "204");

  // A slow answer outlives a short client timeout; the document is processed all the same.
  Issued slow = issue(55, 802, now() - 60);
  ASSERT_TRUE(emulator_->setFaults("NFeAutorizacao4 delay=1500 count=1", error)) << error;
  // The delay of 1500 ms outlives the 200 ms client timeout, but the document is still processed.
  EXPECT_EQ(call(ServiceId::Authorisation, batch({slow.xml}, true), 200).code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(first(answer(ServiceId::Consultation, situationQuery(slow.key)), "cStat"), "100");

  // The count=1 rules are expected to apply first, one per call, and the wildcard rule to apply
  // afterwards: HTTP 500, then a malformed body, then 109.
  ASSERT_TRUE(emulator_->setFaults("NFeStatusServico4 http=500 count=1\n"
                                   "NFeStatusServico4 malformed count=1\n"
                                   "* status=109\n",
                                   error))
      << error;
  Reply http500 = call(ServiceId::Status, statusQuery());
  EXPECT_EQ(http500.status, 500);
  EXPECT_NE(http500.body.find("soap:Fault"), std::string::npos);
  Reply malformed = call(ServiceId::Status, statusQuery());
  EXPECT_EQ(malformed.status, 200);
  // Parser messages are silenced; a null result shows the body is not well-formed XML.
  xmlDoc* parsed = xmlReadMemory(malformed.body.data(), static_cast<int>(malformed.body.size()), "a.xml", nullptr,
                                 XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  EXPECT_EQ(parsed, nullptr) << malformed.body;
  if (parsed) xmlFreeDoc(parsed);
  std::string stopped = answer(ServiceId::Status, statusQuery());
  EXPECT_EQ(first(stopped, "cStat"), "109");
  EXPECT_EQ(first(stopped, "xMotivo"), "Serviço Paralisado sem Previsão");

  // The same through the control endpoint, with the counters.
  Reply set = request(emulator_->port(), "/sim/faults", "NFeStatusServico4 status=108\n", "text/plain", client(), ca());
  EXPECT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(first(answer(ServiceId::Status, statusQuery()), "cStat"), "108");
  // An unknown fault key is refused with 400, and the body names the line.
  Reply bad = request(emulator_->port(), "/sim/faults", "NFeStatusServico4 explode=1\n", "text/plain", client(), ca());
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("linha 1"), std::string::npos) << bad.body;
  Reply state = request(emulator_->port(), "/sim/state", "", "", client(), ca(), 30000, true);
  // Four status calls so far: 500, malformed, 109 and 108.
  EXPECT_NE(state.body.find("calls NFeStatusServico4 4\n"), std::string::npos) << state.body;
  // Four authorisation calls: both dropped calls, the resend and the delayed one, so dropped calls
  // are counted too.
  EXPECT_NE(state.body.find("calls NFeAutorizacao4 4\n"), std::string::npos) << state.body;
  const long long before = now();
  EXPECT_EQ(request(emulator_->port(), "/sim/clock", "+86400", "text/plain", client(), ca()).status, 200);
  EXPECT_GE(now() - before, 86400);
  // Non-numeric clock text is refused with 400.
  EXPECT_EQ(request(emulator_->port(), "/sim/clock", "amanha", "text/plain", client(), ca()).status, 400);
  EXPECT_EQ(request(emulator_->port(), "/sim/reset", "", "text/plain", client(), ca()).status, 200);
  // The reset undoes the clock shift, the faults and the counters, as the next two lines show.
  EXPECT_LT(now() - before, 86400);
  EXPECT_EQ(first(answer(ServiceId::Status, statusQuery()), "cStat"), "107");
  EXPECT_EQ(emulator_->calls("NFeStatusServico4"), 1);
}

TEST_F(SefazSim, ServesClientsInParallelAndStopsDuringADelay) {
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  // Six threads make five calls each, and all 30 must succeed and be counted.
  for (int t = 0; t < 6; ++t)
    clients.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        if (first(call(ServiceId::Status, statusQuery()).body, "cStat") == "107") ++ok;
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok, 30);
  EXPECT_EQ(emulator_->calls("NFeStatusServico4"), 30);

  // A stop does not wait for an injected delay to run out.
  Emulator own(options());
  ASSERT_GT(own.start(0), 0);
  std::string error;
  ASSERT_TRUE(own.setFaults("NFeStatusServico4 delay=600000", error)) << error;
  Reply reply;
  // The client timeout of 900000 ms is longer than the 600000 ms delay, so a failure can only come
  // from the stop.
  std::thread waiting([&] { reply = call(ServiceId::Status, statusQuery(), 900000, &own); });
  while (own.calls("NFeStatusServico4") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  own.stop();
  waiting.join();
  EXPECT_NE(reply.code, CURLE_OK);
  // The call must fail without timing out, which shows the stop did not wait for the delay to run
  // out.
  EXPECT_NE(reply.code, CURLE_OPERATION_TIMEDOUT);
}

// ---------------------------------------------------------------- persistence

TEST_F(SefazSim, DataFolderSurvivesARestart) {
  char pattern[] = "/tmp/sefaz-data-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  EmulatorOptions o = options();
  o.dataFolder = pattern;
  Issued doc = issue(55, 901, now() - 60);
  std::string nProt;
  {
    Emulator first(o);
    ASSERT_GT(first.start(0), 0);
    std::string a = answer(ServiceId::Authorisation, batch({doc.xml}, true), &first);
    nProt = values(a, "nProt").at(0);
    EXPECT_EQ(values(answer(ServiceId::Event, event(fiscal::nfe::kEventCancellation, doc.key, 1, now(), nProt), &first),
                     "cStat")[1],
              "135");
    EXPECT_EQ(values(answer(ServiceId::Voiding, voiding(55, 950, 960, year2()), &first), "cStat")[0], "102");
  }
  Emulator second(o);
  std::string error;
  ASSERT_GT(second.start(0, error), 0) << error;
  std::string situation = answer(ServiceId::Consultation, situationQuery(doc.key), &second);
  EXPECT_EQ(values(situation, "cStat")[0], "101");
  EXPECT_EQ(values(situation, "nProt")[0], nProt);
  EXPECT_EQ(rawElements(situation, "procEventoNFe").size(), 1u);
  // The stored document, authorised and then cancelled, gives 218 when sent again.
  EXPECT_EQ(values(answer(ServiceId::Authorisation, batch({doc.xml}, true), &second), "cStat")[1], "218");
  EXPECT_EQ(values(answer(ServiceId::Voiding, voiding(55, 950, 960, year2()), &second), "cStat")[0], "563");
  // New protocols continue after the ones kept.
  std::string next = answer(ServiceId::Authorisation, batch({issue(55, 902, now() - 60).xml}, true), &second);
  // Both protocols are 15-digit strings, so comparing them as text compares them as numbers.
  EXPECT_GT(values(next, "nProt").at(0), nProt);
  fs::remove_all(pattern);
}

// ---------------------------------------------------------------- independent judge

// Runs last in this file: every kind of answer the tests above received, checked by xmllint
// against the official schema of its root, and the requests the emulator accepted.
TEST_F(SefazSim, ZAnswersValidateWithXmllint) {
  // The test is skipped when run alone, since it only judges what earlier tests recorded.
  if (answers_.empty()) GTEST_SKIP() << "run with the other tests";
  const std::map<ServiceId, std::string> schemaOf = {
      {ServiceId::Status, "retConsStatServ_v4.00.xsd"},  {ServiceId::Authorisation, "retEnviNFe_v4.00.xsd"},
      {ServiceId::Receipt, "retConsReciNFe_v4.00.xsd"},  {ServiceId::Consultation, "retConsSitNFe_v4.00.xsd"},
      {ServiceId::Voiding, "retInutNFe_v4.00.xsd"},      {ServiceId::Event, "retEnvEvento_v1.00.xsd"}};
  char pattern[] = "/tmp/sefaz-answers-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::map<std::string, std::vector<std::string>> filesBySchema;
  std::set<std::string> seen;
  int n = 0;
  for (const Produced& p : answers_) {
    // One of each kind of answer is enough: same root and same set of status codes.
    std::string kind = std::to_string(static_cast<int>(p.id));
    for (const std::string& c : values(p.xml, "cStat")) kind += "-" + c;
    if (!seen.insert(kind).second) continue;
    std::string file = std::string(pattern) + "/" + std::to_string(++n) + ".xml";
    std::ofstream(file) << p.xml;
    filesBySchema[schemaOf.at(p.id)].push_back(file);
  }
  EXPECT_GE(n, 30);
  // And every request the emulator accepted, against the schema of its own root.
  const std::set<std::string> accepted = {"107", "104-100", "103", "104-100-100", "100", "101", "102",
                                         "128-135"};
  for (const Produced& p : answers_) {
    std::string codes;
    for (const std::string& c : values(p.xml, "cStat")) codes += (codes.empty() ? "" : "-") + c;
    if (!accepted.count(codes) && !accepted.count(first(p.xml, "cStat"))) continue;
    std::string schema = p.id == ServiceId::Status         ? "consStatServ_v4.00.xsd"
                         : p.id == ServiceId::Authorisation ? "enviNFe_v4.00.xsd"
                         : p.id == ServiceId::Receipt       ? "consReciNFe_v4.00.xsd"
                         : p.id == ServiceId::Consultation  ? "consSitNFe_v4.00.xsd"
                         : p.id == ServiceId::Voiding       ? "inutNFe_v4.00.xsd"
                         : p.request.find("<tpEvento>110111<") != std::string::npos ? "envEventoCancNFe_v1.00.xsd"
                                                                                   : "envCCe_v1.00.xsd";
    std::string file = std::string(pattern) + "/request-" + std::to_string(++n) + ".xml";
    std::ofstream(file) << p.request;
    filesBySchema[schema].push_back(file);
  }
  // Six answer schemas plus seven request schemas make 13.
  EXPECT_EQ(filesBySchema.size(), 13u);
  for (const auto& [schema, files] : filesBySchema) {
    // One xmllint run per schema covers all its files, and the exit code is 0 only when every file
    // validates. Its output goes to out.txt and is shown on failure.
    std::string command = "xmllint --noout --schema '" + kSchemas + "/" + schema + "'";
    for (const std::string& f : files) command += " '" + f + "'";
    command += " >'" + std::string(pattern) + "/out.txt' 2>&1";
    int rc = std::system(command.c_str());
    std::string output;
    shared::readFileBytes(std::string(pattern) + "/out.txt", output);
    EXPECT_EQ(rc, 0) << schema << ":\n" << output;
  }
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace sim::sefaz
