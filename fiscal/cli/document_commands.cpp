// fiscal-cli sample, validate and key.
#include <fstream>
#include <sstream>

#include "fiscal/cli/commands.h"
#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/sample.h"
#include "fiscal/nfe/schema_validator.h"

namespace fiscal::cli {

// Provides three local subcommands. sample builds a demonstration document for model 55 or 65
// through NfeDocumentList with the sample settings and prints its XML, optionally with placeholder
// signatures. validate checks an XML file against a schema folder, as signed or, with --unsigned,
// as unsigned. key splits a 44-character access key into its fields and checks its verifier digit.
// Each returns 2 for usage or a missing file, 1 when the work fails, and 0 otherwise.
int sample(const Args& args, std::ostream& out, std::ostream& err) {
  int model = 0;
  std::string variant;
  bool placeholder = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--model" && i + 1 < args.size()) {
      const std::string& m = args[++i];
      model = m == "55" ? 55 : m == "65" ? 65 : -1;
    } else if (args[i] == "--variant" && i + 1 < args.size()) {
      variant = args[++i];
    } else if (args[i] == "--placeholder-signature") {
      placeholder = true;
    } else {
      model = -1;
    }
  }
  // An empty variant is allowed and is passed to sampleDocument as given.
  if ((model != 55 && model != 65) || (!variant.empty() && variant != "simples" && variant != "normal")) {
    err << "uso: fiscal-cli sample --model 55|65 [--variant simples|normal] [--placeholder-signature]\n";
    return 2;
  }
  nfe::NfeDocumentList list;
  list.settings = nfe::sampleSettings();
  list.add().doc = nfe::sampleDocument(model, variant);
  std::string error;
  if (!list.generate(error)) {
    err << "Erro: " << error << "\n";
    return 1;
  }
  out << (placeholder ? nfe::withPlaceholderSignatures(list[0].xmlOriginal) : list[0].xmlOriginal) << "\n";
  return 0;
}

int validate(const Args& args, std::ostream& out, std::ostream& err) {
  std::string folder, file;
  bool unsignedDoc = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--schemas" && i + 1 < args.size())
      folder = args[++i];
    else if (args[i] == "--unsigned")
      unsignedDoc = true;
    else if (file.empty() && args[i].rfind("--", 0) != 0)
      file = args[i];
    else
      file = "\x01";
  }
  // "\x01" marks a second positional argument or an unknown option, so the call fails with usage
  // instead of validating the wrong file.
  if (file.empty() || file == "\x01") {
    err << "uso: fiscal-cli validate [--schemas PASTA] [--unsigned] ARQUIVO\n";
    return 2;
  }
  if (folder.empty()) folder = nfe::defaultSchemaFolder();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    err << "Erro: arquivo não encontrado: " << file << "\n";
    return 2;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  nfe::SchemaValidator validator(folder);
  std::vector<std::string> errors;
  const bool ok = unsignedDoc ? validator.validateUnsigned(ss.str(), errors) : validator.validate(ss.str(), errors);
  if (ok) {
    out << "OK\n";
    return 0;
  }
  // Each schema error goes to err on its own line, and nothing goes to out.
  for (const auto& e : errors) err << e << "\n";
  return 1;
}

int key(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "uso: fiscal-cli key CHAVE\n";
    return 2;
  }
  nfe::KeyParts p;
  std::string error;
  const bool ok = nfe::parseKey(args[0], p, error);
  // The fields are printed whenever the key has 44 characters and a state code could be read, even
  // if parseKey then reports an error, so a bad verifier digit still shows what the key holds;
  // AAMM and cNF are cut straight from the text at offsets 2 and 35.
  if (args[0].size() == 44 && p.cUF != 0) {
    out << "cUF:    " << p.cUF << " (" << nfe::ufAcronym(p.cUF) << ")\n"
        << "AAMM:   " << args[0].substr(2, 4) << "\n"
        << "CNPJ:   " << p.cnpjCpf << "\n"
        << "mod:    " << p.mod << "\n"
        << "serie:  " << p.serie << "\n"
        << "nNF:    " << p.nNF << "\n"
        << "tpEmis: " << p.tpEmis << "\n"
        << "cNF:    " << args[0].substr(35, 8) << "\n"
        << "cDV:    " << p.cDV << "\n";
  }
  if (!ok) {
    err << "Erro: " << error << "\n";
    return 1;
  }
  out << "Dígito verificador correto\n";
  return 0;
}

}  // namespace fiscal::cli
