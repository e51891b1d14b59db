// fiscal-cli cancel, cce and void against sefaz-sim run as its own process, over TLS with
// the client certificate: documents authorised through the emulator, then each command's
// exit code, printed status and written files, the signatures judged by xmlsec1.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "fiscal/net/test_certificates.h"
#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/sample.h"
#include "fiscal/nfe/sefaz_client.h"
#include "shared/files.h"

namespace fs = std::filesystem;
using namespace fiscal::nfe;

namespace {

// fiscal-cli is given only this variable's name through --password-env, so the password never
// appears in argv. Every step also checks that it is absent from the output.
const char* const kPasswordVariable = "FISCAL_CLI_EVENTS_PASS";

// exit stays -1 when fork or waitpid fails, or when the child ended by a signal instead of
// exiting.
struct Ran {
  int exit = -1;
  std::string out, err;
};

// Runs a program (looked up in PATH when the name has no slash) with stdout and stderr
// taken into files of `folder`, and reads them back.
Ran run(const std::vector<std::string>& argv, const fs::path& folder) {
  // Both files are truncated on every run, so they hold only the latest run's output. Runs sharing
  // a folder overwrite each other.
  const std::string outPath = (folder / "stdout.txt").string(), errPath = (folder / "stderr.txt").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execvp searches PATH for names without a slash. A name that cannot be executed ends the
    // child with 127, as a shell would.
    execvp(args[0], args.data());
    _exit(127);
  }
  Ran r;
  int status = 0;
  // On a fork or wait failure the result has exit -1 and empty out and err.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  shared::readFileBytes(outPath, r.out);
  shared::readFileBytes(errPath, r.err);
  return r;
}

class FiscalCliEventsTest : public ::testing::Test {
protected:
  // This runs once for the suite. It loads the test certificates and exports the password so
  // forked fiscal-cli children inherit it. It then makes a private temporary folder, starts
  // sefaz-sim, and reads its port.
  static void SetUpTestSuite() {
    const auto& certs = fiscal::net::testing::testCertificates();
    ASSERT_TRUE(certs.ok) << certs.error;
    setenv(kPasswordVariable, certs.password.c_str(), 1);
    char pattern[] = "/tmp/orl-cli-events-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the folder actually created.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;

    // sefaz-sim on a free port, which its first line names.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    sim_ = fork();
    if (sim_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      // Port 0 lets the system choose a free port. The simulator reports the chosen one on its
      // first output line.
      execl(SEFAZ_SIM_PATH, SEFAZ_SIM_PATH, "--port", "0", "--cert", certs.path("server.pem").c_str(), "--key",
            certs.path("server.key").c_str(), "--client-ca", certs.path("ca.pem").c_str(), "--schemas",
            ORL_NFE_SCHEMAS, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    simOutput_ = fdopen(out[0], "r");
    char line[256] = {};
    // This blocks until the first line arrives. If the simulator exits first, fgets returns null
    // and setup fails.
    ASSERT_NE(fgets(line, sizeof line, simOutput_), nullptr) << "sefaz-sim did not start";
    int port = 0;
    ASSERT_EQ(std::sscanf(line, "sefaz-sim listening on 127.0.0.1:%d", &port), 1) << line;
    address_ = "https://127.0.0.1:" + std::to_string(port);
  }

  static void TearDownTestSuite() {
    if (sim_ > 0) {
      // sim_ is still -1 if setup failed before the fork, so no signal is sent then. waitpid reaps
      // the child after SIGTERM.
      kill(sim_, SIGTERM);
      waitpid(sim_, nullptr, 0);
    }
    if (simOutput_) fclose(simOutput_);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(folder_, ec);
  }

  static std::string certPath(const char* name) { return fiscal::net::testing::testCertificates().path(name); }

  // A sample of the model, issued now with the number given, signed and authorised through
  // the emulator. `authorised` gets the nfeProc and `signedOnly` the NFe without its protocol.
  static void authorise(int model, int nNF, const fs::path& authorised, const fs::path& signedOnly) {
    fiscal::net::Certificate certificate;
    std::string error;
    ASSERT_TRUE(certificate.loadPkcs12File(certPath("client.pfx"), fiscal::net::testing::testCertificates().password,
                                           error))
        << error;
    NfeDocumentList list;
    list.settings = sampleSettings();
    list.setCertificate(&certificate);
    NfeDocument& doc = list.add().doc;
    doc = sampleDocument(model);
    doc.infNFe.Id.clear();
    doc.infNFe.ide.nNF = nNF;
    // The issue time is 30 seconds before now, with the -180 offset passed to Timestamp::fromUnix.
    doc.infNFe.ide.dhEmi = Timestamp::fromUnix(std::time(nullptr) - 30, -180);
    // The sample's cNF is replaced only when isForbiddenCNF rejects it for this nNF. randomCNF
    // draws one for the number.
    if (isForbiddenCNF(doc.infNFe.ide.cNF, nNF)) doc.infNFe.ide.cNF = randomCNF(nNF);
    ASSERT_TRUE(list.sign(error)) << error;
    SefazClient client;
    client.certificate = &certificate;
    client.settings.model = model;
    client.settings.caBundle = certPath("ca.pem");
    client.settings.baseOverride = address_;
    // Lot 0, synchronous mode. The emulator answers at baseOverride and is trusted through
    // caBundle.
    const SendResult sent = client.send(list, 0, true);
    ASSERT_TRUE(sent.ok) << sent.error;
    ASSERT_TRUE(shared::writeFileBytes(authorised.string(), list[0].processedXml()));
    ASSERT_TRUE(shared::writeFileBytes(signedOnly.string(), list[0].xmlOriginal));
  }

  // The emulator's control endpoint, through curl with the client certificate.
  static std::string control(const std::string& route, const std::string& body = {}) {
    std::vector<std::string> argv{"curl", "-sS", "--max-time", "20", "--cacert", certPath("ca.pem"), "--cert",
                                  certPath("client.pem"), "--key", certPath("client.key")};
    // With a body, curl posts it unchanged through --data-binary; without one, it sends a GET.
    if (!body.empty()) argv.insert(argv.end(), {"--data-binary", body});
    argv.push_back(address_ + route);
    const fs::path scratch = folder_ / "control";
    fs::create_directories(scratch);
    // The control runs write their stdout.txt and stderr.txt in a subfolder, so they never
    // overwrite the files of a fiscal-cli run in folder_. Only stdout is returned.
    return run(argv, scratch).out;
  }

  // How many calls a service of the emulator has answered.
  static int calls(const std::string& service) {
    const std::string state = control("/sim/state");
    const std::string marker = "calls " + service + " ";
    const size_t at = state.find(marker);
    // For example, a state holding "calls NFeInutilizacao4 2" gives 2. atoi stops at the first
    // non-digit, and a service absent from the state counts as 0.
    return at == std::string::npos ? 0 : std::atoi(state.c_str() + at + marker.size());
  }

  // xmlsec1 trusting only the test CA, the signed element named.
  static bool judge(const fs::path& file, const std::string& element) {
    // --id-attr declares Id as the ID attribute of that element in the NFe namespace, so the
    // signature's reference resolves. A passed check is xmlsec1 exiting 0.
    return run({"xmlsec1", "--verify", "--id-attr:Id", "http://www.portalfiscal.inf.br/nfe:" + element,
                "--trusted-pem", certPath("ca.pem"), file.string()},
               folder_ / "control")
               .exit == 0;
  }

  // These are shared by every test of the suite; SetUpTestSuite sets them and TearDownTestSuite
  // releases them.
  static fs::path folder_;
  static std::string address_;
  static pid_t sim_;
  static FILE* simOutput_;
};

fs::path FiscalCliEventsTest::folder_;
std::string FiscalCliEventsTest::address_;
pid_t FiscalCliEventsTest::sim_ = -1;
FILE* FiscalCliEventsTest::simOutput_ = nullptr;

TEST_F(FiscalCliEventsTest, EventsAndVoidingAgainstTheEmulator) {
  const fs::path nfe = folder_ / "nfe-proc.xml", other = folder_ / "other-proc.xml",
                 otherSigned = folder_ / "other-nfe.xml", unused = folder_ / "unused.xml";
  // Only the nfeProc of note 7101 is used, by cce and cancel. The signed NFe of note 7102, which
  // has no protocol, serves the cancellation step where fiscal-cli must consult the protocol
  // itself.
  authorise(55, 7101, nfe, unused);
  authorise(55, 7102, other, otherSigned);
  // An ASSERT inside authorise only returns from authorise, so the test checks here for a fatal
  // failure before going on.
  ASSERT_FALSE(HasFatalFailure());

  const std::string correction = "Endereço de entrega: Rua das Flores, 100";
  const std::string justification = "Venda desfeita a pedido do cliente";
  const std::string voidJustification = "Numeração pulada por falha do sistema";
  const std::vector<std::string> range{"--uf", "SP", "--model", "55", "--series", "1", "--first", "5000",
                                       "--last", "5010"};
  // The sample guide of the pre-documents, due today.
  auto gnrePreDocument = [&] {
    std::string text;
    EXPECT_TRUE(shared::readFileBytes(std::string(ORL_SOURCE_ROOT) + "/fiscal/predoc/samples/gnre_guide.ini", text));
    // Subtracting three hours before gmtime yields the calendar date at UTC-3.
    const std::time_t now = std::time(nullptr) - 3 * 3600;
    char today[16];
    std::strftime(today, sizeof today, "%d/%m/%Y", std::gmtime(&now));
    for (const char* key : {"c14_dataVencimento=", "c33_dataPagamento="}) {
      // The 10 characters after each key, a dd/mm/YYYY date, are overwritten with today's.
      const size_t at = text.find(key) + std::string(key).size();
      text.replace(at, 10, today);
    }
    const std::string path = (folder_ / "gnre.ini").string();
    EXPECT_TRUE(shared::writeFileBytes(path, text));
    return path;
  };
  // Each voiding command is "void", the fixed range, the justification, and then any extra
  // arguments.
  auto voiding = [&](const std::string& text, std::vector<std::string> extra) {
    std::vector<std::string> args{"void"};
    args.insert(args.end(), range.begin(), range.end());
    args.insert(args.end(), {"--justification", text});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };

  // Each Step is one fiscal-cli run with its expected exit code and the text its output must
  // contain.
  struct Step {
    const char* what;
    std::vector<std::string> args;
    int exit;
    const char* printed;            // in stdout, or in stderr when nothing came back
    const char* fault = nullptr;    // set on the emulator just before
    const char* service = nullptr;  // a refusal before sending leaves its call count alone
    fs::path signedFile = {};       // judged by xmlsec1 ...
    const char* element = nullptr;  // ... on this element
  };
  // The steps run in order and depend on each other. After sequence 2, repeating it gives 573;
  // after the cancellation, a correction gives 580. The fault set before the lost voiding affects
  // that one call only, so the next voiding gets 102 and a repeat gets 563. In this table, exit 1
  // goes with refusals by the emulator, 2 with local refusals that leave the call count unchanged,
  // and 3 with the dropped connection. gnrePreDocument() runs while the table is being built.
  const Step steps[] = {
      {"correction letter, sequence 1",
       {"cce", "--correction", correction, "--out", (folder_ / "cce-1.xml").string(), nfe.string()},
       0, "cStat: 135", nullptr, nullptr, folder_ / "cce-1.xml", "infEvento"},
      {"correction letter, sequence 2, the request kept",
       {"cce", "--sequence", "2", "--correction", correction + " fundos", "--request",
        (folder_ / "cce-2-request.xml").string(), nfe.string()},
       0, "cStat: 135", nullptr, nullptr, folder_ / "cce-2-request.xml", "infEvento"},
      {"sequence 2 again", {"cce", "--sequence", "2", "--correction", correction, nfe.string()}, 1, "cStat: 573"},
      {"correction too short", {"cce", "--correction", "Rua errada", nfe.string()}, 2, "de 15 a 1000 caracteres",
       nullptr, "NFeRecepcaoEvento4"},
      {"justification too short", {"cancel", "--justification", "Desistiu", nfe.string()}, 2,
       "de 15 a 255 caracteres", nullptr, "NFeRecepcaoEvento4"},
      {"cancellation", {"cancel", "--justification", justification, "--out", (folder_ / "cancel.xml").string(),
                        nfe.string()},
       0, "cStat: 135", nullptr, nullptr, folder_ / "cancel.xml", "infEvento"},
      {"cancelled already", {"cancel", "--justification", justification, nfe.string()}, 1, "cStat: 573"},
      {"correction of a cancelled document", {"cce", "--sequence", "3", "--correction", correction, nfe.string()}, 1,
       "cStat: 580"},
      {"cancellation of a signed document, its protocol consulted",
       {"cancel", "--justification", justification, otherSigned.string()}, 0, "cStat: 135"},
      {"voiding, the answer lost", voiding(voidJustification, {}), 3, "[ConnectionClosed]",
       "NFeInutilizacao4 drop=before count=1"},
      {"voiding justification too short", voiding("Pulou", {}), 2, "de 15 a 255 caracteres", nullptr,
       "NFeInutilizacao4"},
      {"voiding", voiding(voidJustification, {"--out", (folder_ / "inut.xml").string()}), 0, "cStat: 102", nullptr,
       nullptr, folder_ / "inut.xml", "infInut"},
      {"voided already", voiding(voidJustification, {}), 1, "cStat: 563"},
      {"GNRE guide of a pre-document",
       {"gnre", "--ini", gnrePreDocument(), "--wait", "0", "--out", (folder_ / "gnre.xml").string()}, 0,
       "Codigo: 402"},
      {"GNRE guide of an unreadable pre-document", {"gnre", "--ini", (folder_ / "missing.ini").string()}, 2,
       "Não foi possível ler", nullptr, "GnreLoteRecepcao"},
  };
  // The password is read here to check that no step's output contains it.
  const std::string password = fiscal::net::testing::testCertificates().password;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.fault) {
      // A fault is installed through the control endpoint just before its step; the endpoint
      // answers "ok\n" when it accepts the fault.
      ASSERT_EQ(control("/sim/faults", step.fault), "ok\n");
    }
    // The call count is read before the run only for steps whose refusal must happen before
    // anything is sent.
    const int before = step.service ? calls(step.service) : 0;
    std::vector<std::string> argv{FISCAL_CLI_PATH};
    argv.insert(argv.end(), step.args.begin(), step.args.end());
    // Every run gets the same certificate, password variable, emulator address and CA after the
    // step's own arguments.
    argv.insert(argv.end(), {"--cert", certPath("client.pfx"), "--password-env", kPasswordVariable, "--address",
                             address_, "--ca", certPath("ca.pem")});
    const Ran r = run(argv, folder_);
    EXPECT_EQ(r.exit, step.exit) << r.out << r.err;
    // Runs that exit with 2 or more are checked on stderr; the others on stdout.
    EXPECT_NE((step.exit >= 2 ? r.err : r.out).find(step.printed), std::string::npos) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find(password), std::string::npos) << "the password was shown";
    if (step.service) {
      EXPECT_EQ(calls(step.service), before) << "sent all the same";
    }
    if (step.element) {
      EXPECT_TRUE(judge(step.signedFile, step.element)) << "xmlsec1 refused " << step.signedFile;
    }
  }

  // What was written is what the authority holds: the protocols printed are in the files.
  std::string cancelled;
  // After the loop, the cancellation and voiding files must hold the authority's processed answers
  // with the status codes printed earlier.
  ASSERT_TRUE(shared::readFileBytes((folder_ / "cancel.xml").string(), cancelled));
  EXPECT_NE(cancelled.find("<procEventoNFe"), std::string::npos);
  EXPECT_NE(cancelled.find("<cStat>135</cStat>"), std::string::npos) << cancelled;
  std::string voided;
  ASSERT_TRUE(shared::readFileBytes((folder_ / "inut.xml").string(), voided));
  EXPECT_NE(voided.find("<ProcInutNFe"), std::string::npos);
  EXPECT_NE(voided.find("<cStat>102</cStat>"), std::string::npos) << voided;
}

}  // namespace
