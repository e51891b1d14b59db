// fiscal-cli build: a pre-document through the processor's builders, printed as the
// unsigned XML the emission would sign (or the event request for "Cance"/"CCorr").
#include <fstream>
#include <sstream>

#include "fiscal/cli/commands.h"
#include "fiscal/nfe/sample.h"
#include "fiscal/nfe/schema_validator.h"
#include "fiscal/predoc/builders.h"
#include "shared/datetime.h"
#include "shared/ini_file.h"
#include "shared/text.h"

namespace fiscal::cli {

namespace {

// Reads the pre-document INI and the options, runs the predoc builders and prints the unsigned
// XML, or the event request when Ide_Status is "Cance" or "CCorr". Options fill a BuildContext and
// a copy of the sample generation settings. Any bad or unknown option sets model to -1, so the
// single usage check afterwards rejects the call. Documents go through NfeDocumentList::generate
// with the generation settings swapped in, and events through EventBatch::complete and requestXml.
// The exit code is 2 for usage or unreadable files, 1 when building or generating fails, and 0
// otherwise.
constexpr const char* kUsage =
    "uso: fiscal-cli build --ini ARQUIVO --model 55|65 --number N --operation OPE\n"
    "                      [--set CFG_NOME=S|N ...] [--today AAAA-MM-DD[Thh:mm:ss]]\n"
    "                      [--environment 1|2] [--csc ID:CODIGO] [--xml ARQUIVO] [--placeholder-signature]\n";

// Accepts only 1 to 9 digits, so the value always fits an int: "007" gives 7, while "-1", "1e3" or
// "1234567890" give false and leave out untouched.
bool parseNumber(const std::string& text, int& out) {
  long long v = 0;
  if (text.empty() || shared::onlyDigits(text) != text || text.size() > 9) return false;
  v = std::stoll(text);
  out = static_cast<int>(v);
  return true;
}

// "2026-03-07" or "2026-03-07T14:30:00".
bool parseToday(const std::string& text, shared::DateTime& out) {
  // The time fields stay 0 for a bare date, so "2026-03-07" means midnight; the ranges of the
  // fields are checked by tryEncodeDate and tryEncodeTime, not by sscanf.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  // Any character after the seconds fills tail, so n becomes 7 and the text is refused.
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail);
  if (n != 3 && n != 6) return false;
  // sscanf stops before trailing text after a bare date, as in "2026-03-07 x", so only the length
  // can reject it.
  if (n == 3 && text.size() != 10) return false;
  shared::DateTime date;
  double time = 0;
  if (!shared::tryEncodeDate(y, mo, d, date) || !shared::tryEncodeTime(h, mi, s, 0, time)) return false;
  out.value = date.value + time;
  return true;
}

// Reads in binary so the bytes reach the builders unchanged; false only when the file cannot be
// opened.
bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  return true;
}

}  // namespace

int build(const Args& args, std::ostream& out, std::ostream& err) {
  std::string iniPath, xmlPath;
  int model = 0, number = -1, operation = -1;
  bool placeholder = false;
  fiscal::predoc::BuildContext ctx;
  nfe::GenerationSettings generation = nfe::sampleSettings();  // demonstration CSC
  // The CSRT pair is cleared here and later taken from the list settings the builder filled, so
  // only the builder's values reach the output.
  generation.idCSRT.clear();
  generation.csrt.clear();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--ini" && hasValue) {
      iniPath = args[++i];
    } else if (a == "--xml" && hasValue) {
      xmlPath = args[++i];
    } else if (a == "--model" && hasValue) {
      const std::string& m = args[++i];
      model = m == "55" ? 55 : m == "65" ? 65 : -1;
    } else if (a == "--number" && hasValue) {
      // -2 keeps a bad value negative, so the usage check rejects it like a missing one.
      if (!parseNumber(args[++i], number)) number = -2;
    } else if (a == "--operation" && hasValue) {
      if (!parseNumber(args[++i], operation)) operation = -2;
    } else if (a == "--set" && hasValue) {
      const std::string& s = args[++i];
      const auto eq = s.find('=');
      const std::string value = eq == std::string::npos ? "" : s.substr(eq + 1);
      if (eq == std::string::npos || (value != "S" && value != "N") ||
          !fiscal::predoc::setSwitch(ctx, s.substr(0, eq), value == "S")) {
        err << "Erro: configuração desconhecida ou valor inválido: " << s << "\n" << kUsage;
        return 2;
      }
    } else if (a == "--today" && hasValue) {
      if (!parseToday(args[++i], ctx.now)) {
        err << "Erro: data inválida: " << args[i] << "\n" << kUsage;
        return 2;
      }
    } else if (a == "--environment" && hasValue) {
      ctx.environment = args[++i];
      if (ctx.environment != "1" && ctx.environment != "2") model = -1;
    } else if (a == "--csc" && hasValue) {
      const std::string& c = args[++i];
      const auto colon = c.find(':');
      if (colon == std::string::npos) model = -1;
      else {
        generation.idCSC = c.substr(0, colon);
        generation.csc = c.substr(colon + 1);
      }
    } else if (a == "--placeholder-signature") {
      placeholder = true;
    } else {
      // An option given last without its value also lands here, because hasValue is false for it.
      model = -1;
    }
  }
  if (iniPath.empty() || (model != 55 && model != 65) || number < 0 || operation < 0) {
    err << kUsage;
    return 2;
  }
  // A zero DateTime means no --today was given, so the local clock is read only then.
  if (ctx.now.value == 0) ctx.now = shared::nowLocal();

  shared::IniFile ini;
  if (!ini.loadFromFile(iniPath)) {
    err << "Erro: arquivo não encontrado: " << iniPath << "\n";
    return 2;
  }
  // Ide_Status selects the path: "Cance" and "CCorr" build an event, "Debit" and "Credi" a debit
  // or credit note, and any other value a regular document.
  const std::string status = ini.readString("Identificacao", "Ide_Status");
  nfe::NfeDocumentList list;
  std::string error;
  try {
    if (status == "Cance" || status == "CCorr") {
      std::string xml;
      if (!xmlPath.empty() && !readFile(xmlPath, xml)) {
        err << "Erro: arquivo não encontrado: " << xmlPath << "\n";
        return 2;
      }
      nfe::EventBatch batch;
      if (status == "Cance")
        fiscal::predoc::evBuildCancellation(list, batch, ini, ctx, xml);
      else
        fiscal::predoc::evBuildCorrection(list, batch, ini, ctx, xml);
      // Each event is completed before the request text is made from the batch, so the request
      // carries what complete fills in.
      for (nfe::Event& e : batch.events) nfe::EventBatch::complete(e.infEvento);
      const std::string request = batch.requestXml();
      out << (placeholder ? nfe::withPlaceholderSignatures(request) : request) << "\n";
      return 0;
    }
    bool built;
    if (status == "Debit" || status == "Credi")
      built = fiscal::predoc::nfBuildDebitCredit(list, ini, ctx, model, number);
    else
      built = fiscal::predoc::nfBuildDocument(list, ini, ctx, number, model, status, operation, error);
    if (!built) {
      err << "Erro: " << error << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    err << "Erro: " << e.what() << "\n";
    return 1;
  }
  // Apart from the CSRT, the settings used for generation come from the sample settings, the --csc
  // value and the context's QR code version.
  generation.idCSRT = list.settings.idCSRT;
  generation.csrt = list.settings.csrt;
  generation.qrCodeVersion = ctx.versaoQrCode;
  list.settings = generation;
  if (!list.generate(error)) {
    err << "Erro: " << error << "\n";
    return 1;
  }
  out << (placeholder ? nfe::withPlaceholderSignatures(list[0].xmlOriginal) : list[0].xmlOriginal) << "\n";
  return 0;
}

}  // namespace fiscal::cli
