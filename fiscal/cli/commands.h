// Subcommands of fiscal-cli. Each takes the arguments after its name, prints its result on
// `out` and its errors on `err`, and returns the process exit code (0 on success).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace fiscal::cli {

using Args = std::vector<std::string>;

int sample(const Args& args, std::ostream& out, std::ostream& err);    // sample --model 55|65
int validate(const Args& args, std::ostream& out, std::ostream& err);  // validate --schemas DIR FILE
int key(const Args& args, std::ostream& out, std::ostream& err);       // key CHAVE
int sign(const Args& args, std::ostream& out, std::ostream& err);      // sign --pfx FILE --password-env VAR [--element infNFe] FILE
int verify(const Args& args, std::ostream& out, std::ostream& err);    // verify FILE
int build(const Args& args, std::ostream& out, std::ostream& err);     // build --ini FILE --model 55|65 --number N --operation OPE ...
int cancel(const Args& args, std::ostream& out, std::ostream& err);    // cancel --justification TEXT --cert FILE.pfx --password-env VAR ... FILE
int cce(const Args& args, std::ostream& out, std::ostream& err);       // cce --correction TEXT [--sequence N] --cert FILE.pfx ... FILE
int voidNumbers(const Args& args, std::ostream& out, std::ostream& err);
int txt2xml(const Args& args, std::ostream& out, std::ostream& err);  // txt2xml ARQUIVO [--out PASTA]
int gnre(const Args& args, std::ostream& out, std::ostream& err);  // gnre --ini PRE-DOCUMENTO [--wait MS] --cert FILE.pfx ...  // void --uf UF --model 55|65 --series S --first N --last N ...

}  // namespace fiscal::cli
