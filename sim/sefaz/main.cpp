// sefaz-sim: the SEFAZ NF-e/NFC-e 4.00 emulator, with the GNRE portal, on a loopback port.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fiscal/gnre/schemas.h"
#include "fiscal/nfe/schema_validator.h"
#include "shared/files.h"
#include "sim/sefaz/emulator.h"

namespace {

// The help text, in Portuguese, goes to stdout for --help and to stderr after a usage problem.
const char* kUsage =
    "Uso: sefaz-sim --port P --cert ARQUIVO --key ARQUIVO --client-ca ARQUIVO\n"
    "               [--data PASTA] [--faults ARQUIVO] [--schemas PASTA]\n"
    "               [--tpamb 1|2] [--receipt-delay MS] [--gnre-schemas PASTA] [--gnre-delay MS]\n"
    "\n"
    "Emulador dos serviços NF-e/NFC-e 4.00 da SEFAZ em HTTPS, somente em 127.0.0.1.\n"
    "  --port P             porta (0: uma livre; a primeira linha da saída diz qual)\n"
    "  --cert, --key        certificado TLS do servidor e sua chave (PEM)\n"
    "  --client-ca          autoridade que emite os certificados aceitos dos clientes (PEM)\n"
    "  --data PASTA         guarda o que foi autorizado, cancelado e inutilizado entre execuções\n"
    "  --faults ARQUIVO     falhas a simular, uma regra por linha, por exemplo:\n"
    "                         NFeAutorizacao4 delay=35000\n"
    "                         NFeAutorizacao4 drop=before count=2   (ou drop=after)\n"
    "                         NFeStatusServico4 http=500\n"
    "                         NFeRetAutorizacao4 status=105\n"
    "                         * malformed\n"
    "  --schemas PASTA      pacote oficial de schemas (padrão: ORL_NFE_SCHEMAS ou o pacote instalado com o programa)\n"
    "  --tpamb 1|2          ambiente atendido (padrão 2, homologação)\n"
    "  --receipt-delay MS   um lote assíncrono responde 105 durante este tempo (padrão 0)\n"
    "  --gnre-schemas PASTA pacote oficial de schemas da GNRE (padrão: ORL_GNRE_SCHEMAS ou o instalado)\n"
    "  --gnre-delay MS      um lote GNRE responde 400 e 401 durante este tempo (padrão 0)\n"
    "Serviços da GNRE em /gnreWS/services/GnreLoteRecepcao, GnreResultadoLote e GnreConfigUF.\n"
    "Controle (só pela interface local): GET /sim/state, GET|POST /sim/faults, POST /sim/reset,\n"
    "POST /sim/clock (corpo: segundos, por exemplo +3600), GET|POST /sim/gnre (por exemplo delay=5000).\n"
    "Encerra com SIGTERM ou SIGINT.\n";

// Usage errors exit with status 2, unreadable files and start failures with 1.
int usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "sefaz-sim: %s\n\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// The whole text must be a decimal number within [minimum, maximum]: "12x" stops strtol at x, and
// an out-of-range value such as 70000 for a port fails the bounds. The explicit empty test is
// needed because strtol on "" leaves end on the terminator and yields 0.
bool number(const std::string& text, long minimum, long maximum, long& out) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || value < minimum || value > maximum) return false;
  out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sim::sefaz::EmulatorOptions options;
  options.schemaFolder = fiscal::nfe::defaultSchemaFolder();
  options.gnre.schemaFolder = fiscal::gnre::defaultSchemaFolder();
  long port = -1;
  std::string faultsFile;
  // Every option except -h and --help takes exactly one value from the next argument; a trailing
  // option without one is a usage error.
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "-h" || option == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) return usage("falta o valor de " + option);
    std::string value = argv[++i];
    long n = 0;
    if (option == "--port") {
      // Port 0 is allowed and lets the emulator pick a free one.
      if (!number(value, 0, 65535, port)) return usage("porta inválida: " + value);
    } else if (option == "--cert") {
      options.certFile = value;
    } else if (option == "--key") {
      options.keyFile = value;
    } else if (option == "--client-ca") {
      options.clientCaFile = value;
    } else if (option == "--data") {
      options.dataFolder = value;
    } else if (option == "--faults") {
      faultsFile = value;
    } else if (option == "--schemas") {
      options.schemaFolder = value;
    } else if (option == "--tpamb") {
      if (!number(value, 1, 2, n)) return usage("ambiente inválido: " + value);
      options.limits.tpAmb = static_cast<int>(n);
    } else if (option == "--receipt-delay") {
      // Delays are capped at 3600000 ms, one hour.
      if (!number(value, 0, 3600000, n)) return usage("tempo inválido: " + value);
      options.limits.receiptDelayMs = static_cast<int>(n);
    } else if (option == "--gnre-schemas") {
      options.gnre.schemaFolder = value;
    } else if (option == "--gnre-delay") {
      if (!number(value, 0, 3600000, n)) return usage("tempo inválido: " + value);
      options.gnre.delayMs = static_cast<int>(n);
    } else {
      return usage("opção desconhecida: " + option);
    }
  }
  // port stays at -1 when --port was never given.
  if (port < 0 || options.certFile.empty() || options.keyFile.empty() || options.clientCaFile.empty())
    return usage("--port, --cert, --key e --client-ca são obrigatórios");
  // The whole fault file is read into the options before the emulator is built, so a bad path
  // stops the program before anything is served.
  if (!faultsFile.empty() && !shared::readFileBytes(faultsFile, options.faultsText)) {
    std::fprintf(stderr, "sefaz-sim: arquivo de falhas ilegível: %s\n", faultsFile.c_str());
    return 1;
  }

  // The stop signals are taken by sigwait below, never by the serving threads.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // The mask is set before the emulator exists, because threads inherit their creator's signal
  // mask; blocking later would let a serving thread receive SIGTERM or SIGINT.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  sim::sefaz::Emulator emulator(options);
  std::string error;
  // start returns the bound port, so 0 means failure and error holds the reason.
  int actual = emulator.start(static_cast<int>(port), error);
  if (!actual) {
    std::fprintf(stderr, "sefaz-sim: %s\n", error.c_str());
    return 1;
  }
  // This first line tells which port was bound when --port 0 was used, and the flush makes it
  // visible at once to a parent reading a pipe.
  std::printf("sefaz-sim listening on 127.0.0.1:%d\n", actual);
  std::fflush(stdout);
  int received = 0;
  // The main thread sleeps here until SIGTERM or SIGINT, then stops the emulator before exiting.
  sigwait(&stopSignals, &received);
  emulator.stop();
  std::printf("sefaz-sim stopped\n");
  return 0;
}
