// fiscal-cli txt2xml: an NF-e in the emitter's TXT layout into its XML file (unsigned).
#include "fiscal/cli/commands.h"
#include "fiscal/txt/txt_convert.h"

namespace fiscal::cli {

int txt2xml(const Args& args, std::ostream& out, std::ostream& err) {
  std::string file, folder;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--out" && i + 1 < args.size()) {
      folder = args[++i];
    } else if (file.empty() && !args[i].empty() && args[i][0] != '-') {
      file = args[i];
    } else {
      file.clear();
      break;
    }
  }
  if (file.empty()) {
    err << "uso: fiscal-cli txt2xml ARQUIVO [--out PASTA]\n";
    return 2;
  }
  txt::ConvertOutcome outcome;
  std::string error;
  if (!txt::convertTxtFile(file, folder, {}, outcome, error)) {
    err << "Erro: " << error << "\n";
    return 1;
  }
  if (outcome.documentsFound != outcome.documentsDeclared || outcome.documentsFound > 1)
    err << "Aviso: o cabeçalho declara " << outcome.documentsDeclared << " nota(s) e o arquivo tem "
        << outcome.documentsFound << "; só a primeira foi convertida\n";
  out << outcome.xmlPath << "\n";
  return 0;
}

}  // namespace fiscal::cli
