// fiscal-cli txt2xml: an NF-e in the emitter's TXT layout into its XML file (unsigned).
#include <ctime>
#include <map>

#include "fiscal/cli/commands.h"
#include "fiscal/txt/txt_convert.h"

namespace fiscal::cli {

// The options map pairs each value option with the string it fills. Anything else, such as an
// unknown option, an option with no value or a second file, ends parsing.
int txt2xml(const Args& args, std::ostream& out, std::ostream& err) {
  std::string file, folder;
  txt::OlderLayoutValues older;
  const std::map<std::string, std::string*> options = {
      {"--out", &folder}, {"--ind-final", &older.indFinal}, {"--ind-pres", &older.indPres}, {"--t-pag", &older.tPag}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto option = options.find(args[i]);
    if (option != options.end() && i + 1 < args.size()) {
      *option->second = args[++i];
    } else if (file.empty() && !args[i].empty() && args[i][0] != '-') {
      file = args[i];
    } else {
      // Clearing the file sends the call to the usage message below, even when a valid file was
      // seen earlier.
      file.clear();
      break;
    }
  }
  if (file.empty()) {
    err << "uso: fiscal-cli txt2xml ARQUIVO [--out PASTA] [--ind-final N --ind-pres N --t-pag NN]\n";
    return 2;
  }
  txt::ConvertOutcome outcome;
  std::string error;
  // The current Unix time is stored in older before conversion and passed with the other values to
  // convertTxtFile.
  older.unixNow = static_cast<long long>(std::time(nullptr));
  if (!txt::convertTxtFile(file, folder, {}, older, outcome, error)) {
    err << "Erro: " << error << "\n";
    return 1;
  }
  // The warning appears when the counts differ or when more than one document was found. Declared
  // 2 and found 2 still warns. The written XML path is printed and 0 is returned either way.
  if (outcome.documentsFound != outcome.documentsDeclared || outcome.documentsFound > 1)
    err << "Aviso: o cabeçalho declara " << outcome.documentsDeclared << " nota(s) e o arquivo tem "
        << outcome.documentsFound << "; só a primeira foi convertida\n";
  out << outcome.xmlPath << "\n";
  return 0;
}

}  // namespace fiscal::cli
