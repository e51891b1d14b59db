// fiscal-cli: build, sign, validate and inspect NF-e/NFC-e documents from the command line.
#include <iostream>
#include <string>

#include "fiscal/cli/commands.h"

namespace {

// Writes the help text to the given stream: main sends it to stderr when the command is missing or
// unknown, and to stdout when help is asked for. The last line gives the exit codes that cancel,
// cce, void and gnre use. The other commands use 0 for success, 1 for a failure while working and
// 2 for a usage problem.
void usage(std::ostream& err) {
  err << "uso: fiscal-cli COMANDO [opções]\n"
         "  sample --model 55|65 [--variant simples|normal] [--placeholder-signature]\n"
         "                                 imprime um documento de exemplo (sem assinatura)\n"
         "  validate [--schemas PASTA] [--unsigned] ARQUIVO\n"
         "                                 valida o XML contra os schemas (padrão: o pacote instalado com o\n"
         "                                 programa; --unsigned: ainda sem assinatura)\n"
         "  key CHAVE                                          mostra os campos da chave de acesso\n"
         "  sign --pfx ARQUIVO --password-env VAR [--element infNFe] ARQUIVO\n"
         "  verify ARQUIVO\n"
         "  build --ini ARQUIVO --model 55|65 --number N --operation OPE [--set CFG_NOME=S|N ...]\n"
         "        [--today AAAA-MM-DD] [--environment 1|2] [--csc ID:CODIGO] [--xml ARQUIVO]\n"
         "        [--placeholder-signature]\n"
         "                                 monta o documento a partir do pré-documento (INI) e imprime o XML\n"
         "  cancel --justification TEXTO [--protocol NPROT] CONEXAO ARQUIVO-NFE\n"
         "                                 cancela a NF-e/NFC-e autorizada (evento 110111)\n"
         "  cce --correction TEXTO [--sequence 1-20] CONEXAO ARQUIVO-NFE\n"
         "                                 envia a carta de correção da NF-e (evento 110110)\n"
         "  void --uf UF --model 55|65 --series N --first N --last N --justification TEXTO\n"
         "       [--year AAAA] [--cnpj CNPJ] CONEXAO\n"
         "                                 inutiliza uma faixa de números\n"
         "  gnre --ini PRE-DOCUMENTO [--wait MS] CONEXAO\n"
         "                                 envia a guia GNRE do pré-documento ao portal e consulta o resultado\n"
         "  txt2xml ARQUIVO [--out PASTA]   converte a NF-e do leiaute TXT (3.10, 4.00) no XML 4.00\n"
         "                                 (sem assinatura), gravado na pasta com o nome chave-nfe.xml\n"
         "  CONEXAO: --cert ARQUIVO.pfx --password-env VAR [--address BASE] [--ca ARQUIVO] [--uf UF]\n"
         "           [--ambiente 1|2] [--out ARQUIVO] [--request ARQUIVO]\n"
         "  saída de cancel, cce, void e gnre: 0 aceito, 1 rejeitado, 2 nada enviado, 3 falha de comunicação\n";
}

}  // namespace

// Dispatches on the first argument. Everything after it becomes an Args, and each handler gets
// stdout and stderr. The handler's return value is the process exit code, so main adds no status
// of its own to a recognised command.
int main(int argc, char** argv) {
  // With no command at all, main prints usage and returns 2, the same code it uses for an unknown
  // command.
  if (argc < 2) {
    usage(std::cerr);
    return 2;
  }
  const std::string command = argv[1];
  // Args is built from the pointer range argv + 2 to argv + argc, so handlers never see the
  // program name or the command word.
  const fiscal::cli::Args args(argv + 2, argv + argc);
  if (command == "sample") return fiscal::cli::sample(args, std::cout, std::cerr);
  if (command == "validate") return fiscal::cli::validate(args, std::cout, std::cerr);
  if (command == "key") return fiscal::cli::key(args, std::cout, std::cerr);
  if (command == "sign") return fiscal::cli::sign(args, std::cout, std::cerr);
  if (command == "verify") return fiscal::cli::verify(args, std::cout, std::cerr);
  if (command == "build") return fiscal::cli::build(args, std::cout, std::cerr);
  if (command == "cancel") return fiscal::cli::cancel(args, std::cout, std::cerr);
  if (command == "cce") return fiscal::cli::cce(args, std::cout, std::cerr);
  // The command word "void" is routed to voidNumbers, because void is a reserved word in C++ and
  // cannot name a function.
  if (command == "void") return fiscal::cli::voidNumbers(args, std::cout, std::cerr);
  if (command == "gnre") return fiscal::cli::gnre(args, std::cout, std::cerr);
  if (command == "txt2xml") return fiscal::cli::txt2xml(args, std::cout, std::cerr);
  // Help is checked only after every real command, and it is the one path that prints usage to
  // stdout and returns 0.
  if (command == "--help" || command == "-h" || command == "help") {
    usage(std::cout);
    return 0;
  }
  // Any other word gets an error line and usage on stderr, and returns 2.
  std::cerr << "comando desconhecido: " << command << "\n";
  usage(std::cerr);
  return 2;
}
