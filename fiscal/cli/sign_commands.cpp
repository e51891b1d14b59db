// fiscal-cli sign and verify.
#include <openssl/crypto.h>

#include <cstdlib>
#include <string_view>

#include "fiscal/cli/commands.h"
#include "fiscal/net/certificate.h"
#include "fiscal/nfe/xml_signature.h"
#include "shared/files.h"

namespace fiscal::cli {

namespace {

// Printed on stderr whenever sign's arguments cannot be parsed or a required option is missing,
// always with exit code 2.
constexpr const char* kSignUsage =
    "uso: fiscal-cli sign --pfx ARQUIVO --password-env VARIAVEL [--element infNFe|infEvento|infInut] ARQUIVO\n";
constexpr const char* kVerifyUsage = "uso: fiscal-cli verify ARQUIVO\n";

// The element to sign, from the name of the root element: NFe, an event or a batch of
// events, a voiding request. Empty when the root says nothing we know.
std::string elementForRoot(std::string_view xml) {
  // Scans for the first tag whose '<' is not followed by '?' or '!', which skips the XML
  // declaration and comment or DOCTYPE openers. The result is empty if there is no '<' or if it is
  // the last character.
  size_t at = 0;
  for (;;) {
    at = xml.find('<', at);
    if (at == std::string_view::npos || at + 1 >= xml.size()) return {};
    if (xml[at + 1] != '?' && xml[at + 1] != '!') break;
    ++at;
  }
  // The tag name ends at the first whitespace, '/' or '>'. For example, "<ns:NFe xmlns=...>"
  // yields "ns:NFe", the prefix is stripped to "NFe", and the function returns "infNFe".
  size_t end = xml.find_first_of(" \t\r\n/>", at + 1);
  std::string_view name = xml.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
  if (size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  // A batch root maps to the same signed element as a single document, so signXml receives
  // "infNFe" for both NFe and enviNFe.
  if (name == "NFe" || name == "enviNFe") return "infNFe";
  if (name == "evento" || name == "envEvento") return "infEvento";
  if (name == "inutNFe") return "infInut";
  return {};
}

// Reports the unreadable path on err. Its callers turn a false result into exit code 1.
bool readDocument(const std::string& path, std::string& xml, std::ostream& err) {
  if (!shared::readFileBytes(path, xml)) {
    err << "Não foi possível ler o arquivo: " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

// Parses the options, takes the certificate password from the named environment variable, reads
// the XML and picks the element to sign. It then loads the PKCS#12 file and writes the signed XML
// to out. Usage problems return 2; failures to read, load, sign or write return 1.
int sign(const Args& args, std::ostream& out, std::ostream& err) {
  std::string pfx, passwordEnv, element, file;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option is taken with its value only if another argument follows. Otherwise it falls
    // through to the invalid-argument branch: "--pfx" as the last argument prints "Argumento
    // inválido: --pfx" and returns 2.
    const bool hasValue = i + 1 < args.size();
    if (arg == "--pfx" && hasValue) {
      pfx = args[++i];
    } else if (arg == "--password-env" && hasValue) {
      passwordEnv = args[++i];
    } else if (arg == "--element" && hasValue) {
      element = args[++i];
    } else if (arg == "--password" || arg.rfind("--password=", 0) == 0) {
      // A password on the command line shows in the process list and the shell history.
      err << "A senha não é aceita na linha de comando: informe o nome de uma variável de ambiente com "
             "--password-env\n";
      return 2;
    } else if (!arg.empty() && arg[0] != '-' && file.empty()) {
      file = arg;
    } else {
      err << "Argumento inválido: " << arg << "\n" << kSignUsage;
      return 2;
    }
  }
  if (pfx.empty() || passwordEnv.empty() || file.empty()) {
    err << kSignUsage;
    return 2;
  }
  const char* fromEnvironment = std::getenv(passwordEnv.c_str());
  if (!fromEnvironment) {
    err << "Variável de ambiente " << passwordEnv << " não definida (senha do certificado)\n";
    return 2;
  }
  std::string xml;
  if (!readDocument(file, xml, err)) return 1;
  // An explicit --element always wins. The element is deduced from the root only when --element is
  // absent.
  if (element.empty()) element = elementForRoot(xml);
  if (element.empty()) {
    err << "Não foi possível deduzir o elemento a assinar pela raiz do documento; informe --element\n";
    return 2;
  }

  net::Certificate certificate;
  std::string password(fromEnvironment), error;
  const bool loaded = certificate.loadPkcs12File(pfx, password, error);
  // The password copy is overwritten right after loading, whether or not the load succeeded. The
  // environment variable itself is left as it is.
  OPENSSL_cleanse(password.data(), password.size());
  if (!loaded) {
    err << error << "\n";
    return 1;
  }
  std::string signedXml;
  if (!nfe::signXml(xml, element, certificate, signedXml, error)) {
    err << error << "\n";
    return 1;
  }
  out << signedXml;
  // Returns 1 if writing the signed XML to out failed.
  return out.good() ? 0 : 1;
}

// Needs exactly one argument that does not start with '-'. It prints "OK" and returns 0 when
// verifyXml accepts the document; otherwise it prints verifyXml's error and returns 1.
int verify(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    err << kVerifyUsage;
    return 2;
  }
  std::string xml, error;
  if (!readDocument(args[0], xml, err)) return 1;
  if (!nfe::verifyXml(xml, error)) {
    err << error << "\n";
    return 1;
  }
  out << "OK\n";
  return 0;
}

}  // namespace fiscal::cli
