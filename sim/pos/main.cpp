// pos-sim: the receipt-printer emulator.
//   pos-sim --model epson --listen 9100 --png paper.png   prints what arrives until SIGTERM
//   pos-sim --model bematech --file stream.prn --png paper.png [--text]
// The PNG is rewritten as bytes arrive (listening) or written once (file); --text also writes
// the printed text and the QR codes' data to standard output.
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "fiscal/pos/dialect.h"
#include "shared/files.h"
#include "sim/pos/escpos_interpreter.h"
#include "sim/pos/paper_png.h"
#include "sim/pos/printer_sink.h"
#include "sim/pos/qr_reader.h"

namespace {

// Set only by the SIGINT and SIGTERM handlers. Being volatile sig_atomic_t makes the write from a
// handler and the read in the polling loop well defined.
volatile std::sig_atomic_t gStop = 0;

// Lowercases each model's modelName and compares it with the given name, which is not itself
// lowercased, so "epson" matches and "Epson" does not. On a match it writes m and returns true;
// otherwise m is left untouched.
bool modelByName(const std::string& name, fiscal::pos::PrinterModel& m) {
  using fiscal::pos::PrinterModel;
  for (auto candidate : {PrinterModel::Bematech, PrinterModel::Epson, PrinterModel::Daruma, PrinterModel::Diebold,
                         PrinterModel::Vox}) {
    std::string n = fiscal::pos::modelName(candidate);
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == name) {
      m = candidate;
      return true;
    }
  }
  return false;
}

// Writes the PNG when a path was given, using the text width from the model's dialect. If writing
// fails it prints the error and carries on. With text set, it also prints the text, the native QR
// data, the QR codes decoded from bit images, and counts of cuts, drawer pulses and unknown
// commands.
void report(const sim::pos::Paper& paper, fiscal::pos::PrinterModel model, const std::string& png, bool text) {
  std::string error;
  if (!png.empty() && !sim::pos::writePaperPng(paper, fiscal::pos::Dialect(model).normalColumns(), png, error))
    std::fprintf(stderr, "pos-sim: %s\n", error.c_str());
  if (!text) return;
  std::fputs(paper.text().c_str(), stdout);
  for (const auto& q : paper.qrData()) std::printf("[QR] %s\n", q.c_str());
  for (const auto& q : sim::pos::decodeImageQrCodes(paper)) std::printf("[QR imagem] %s\n", q.c_str());
  std::printf("[cortes] %zu [gaveta] %d [comandos desconhecidos] %zu\n",
              static_cast<size_t>(std::count_if(paper.items.begin(), paper.items.end(),
                                                [](const auto& i) { return std::holds_alternative<sim::pos::PaperCut>(i); })),
              paper.drawerPulses, paper.unknown.size());
}

}  // namespace

int main(int argc, char** argv) {
  fiscal::pos::PrinterModel model = fiscal::pos::PrinterModel::Epson;
  std::string file, png;
  int port = -1;
  bool text = false;
  // An option that needs a value but comes last fails hasValue and falls through to the usage
  // error.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--model" && hasValue) {
      if (!modelByName(argv[++i], model)) {
        std::fprintf(stderr, "pos-sim: modelo desconhecido (bematech, epson, daruma, diebold, vox)\n");
        return 2;
      }
    } else if (a == "--listen" && hasValue) {
      // atoi yields 0 for non-numeric text, and start takes 0 to mean any free port.
      port = std::atoi(argv[++i]);
    } else if (a == "--file" && hasValue) {
      file = argv[++i];
    } else if (a == "--png" && hasValue) {
      png = argv[++i];
    } else if (a == "--text") {
      text = true;
    } else {
      std::fprintf(stderr, "uso: pos-sim --model M (--listen PORTA | --file ARQUIVO) [--png ARQ] [--text]\n");
      return 2;
    }
  }
  // The file is checked first, so when both --file and --listen are given the port is ignored.
  if (!file.empty()) {
    std::string bytes;
    if (!shared::readFileBytes(file, bytes)) {
      std::fprintf(stderr, "pos-sim: não foi possível ler %s\n", file.c_str());
      return 1;
    }
    report(sim::pos::EscPosInterpreter(model).run(bytes), model, png, text);
    return 0;
  }
  if (port < 0) {
    std::fprintf(stderr, "pos-sim: informe --listen PORTA ou --file ARQUIVO\n");
    return 2;
  }
  sim::pos::PrinterSink sink(model);
  std::string error;
  const int listening = sink.start(port, error);
  // start returns the bound port, or 0 with error filled in.
  if (listening == 0) {
    std::fprintf(stderr, "pos-sim: %s\n", error.c_str());
    return 1;
  }
  // Prints the port actually bound, which differs from the requested one when 0 was asked for.
  std::printf("pos-sim: %s em 127.0.0.1:%d\n", fiscal::pos::modelName(model), listening);
  std::fflush(stdout);
  std::signal(SIGINT, [](int) { gStop = 1; });
  std::signal(SIGTERM, [](int) { gStop = 1; });
  size_t shown = 0;
  while (!gStop) {
    // Waits up to 500 ms for at least one byte more than was last rendered, so the loop checks
    // gStop twice a second while idle.
    sink.waitForBytes(shown + 1, 500);
    const std::string bytes = sink.bytes();
    if (bytes.size() == shown) continue;
    shown = bytes.size();
    // A new interpreter replays the whole stream each time because run always starts from
    // power-on. Text output is held back until the end.
    report(sim::pos::EscPosInterpreter(model).run(bytes), model, png, false);
  }
  // Stopping first lets the sink finish reading connections that are already waiting, so the final
  // report sees every byte.
  sink.stop();
  report(sink.paper(), model, png, text);
  return 0;
}
