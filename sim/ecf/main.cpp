// ecf-sim: the emulated fiscal printer on a pseudo-terminal.
//   ecf-sim [--no-answer] [--out-of-paper] [--little-paper] [--nak N] [--baud N]
//           [--requires-z] [--drawer]
// First stdout line: the printer's terminal path; with --drawer the second line is the
// serial drawer's. Serves until stdin closes or SIGTERM. Lines on stdin:
//   state   prints the counters and totals as KEY=value lines, then "END"
//   paper   prints the printed lines, then "END"
//   drawer  prints the bytes the serial drawer received, in hex, then "END"
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "sim/ecf/ecf_emulator.h"
#include "sim/ecf/pty_server.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

int usage() {
  std::fprintf(stderr,
               "uso: ecf-sim [--no-answer] [--out-of-paper] [--little-paper] [--nak N] "
               "[--baud N] [--requires-z] [--drawer]\n");
  return 2;
}

void printState(const sim::ecf::EmulatorState& s) {
  std::printf("COO=%d\nCCF=%d\nGNF=%d\nGRG=%d\nCDC=%d\nCRZ=%d\nCRO=%d\n", s.coo, s.ccf, s.gnf,
              s.grg, s.cdc, s.crz, s.cro);
  std::printf("DOC=%d\nGT=%.2f\nCANCELAMENTOS=%.2f\nDESCONTOS=%.2f\nACRESCIMOS=%.2f\n",
              static_cast<int>(s.doc), s.grandTotal, s.cancellations, s.discounts, s.surcharges);
  std::printf("SANGRIA=%.2f\nSUPRIMENTO=%.2f\nGAVETA=%d\nREDUCOES=%zu\nEND\n", s.cashOut,
              s.cashIn, s.drawerOpen ? 1 : 0, s.fiscalMemory.size());
}

}  // namespace

int main(int argc, char** argv) {
  sim::ecf::EmulatorOptions options;
  bool withDrawer = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-answer") options.noAnswer = true;
    else if (a == "--out-of-paper") options.outOfPaper = true;
    else if (a == "--little-paper") options.littlePaper = true;
    else if (a == "--requires-z") options.requiresZ = true;
    else if (a == "--drawer") withDrawer = true;
    else if ((a == "--nak" || a == "--baud") && i + 1 < argc) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (*end || v < 0) return usage();
      (a == "--nak" ? options.nakFrames : options.requiredBaud) = static_cast<int>(v);
    } else {
      return usage();
    }
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  sim::ecf::EcfEmulator printer(options);
  sim::ecf::DrawerEmulator drawer;
  sim::ecf::PtyServer printerPty, drawerPty;
  std::string error;
  if (!printerPty.start([&](std::string_view b, int baud) { return printer.receive(b, baud); },
                        error)) {
    std::fprintf(stderr, "ecf-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", printerPty.slavePath().c_str());
  if (withDrawer) {
    if (!drawerPty.start([&](std::string_view b, int) { return drawer.receive(b); }, error)) {
      std::fprintf(stderr, "ecf-sim: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s\n", drawerPty.slavePath().c_str());
  }
  std::fflush(stdout);

  std::string line;
  char buf[512];
  while (!stopRequested) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int r = poll(&p, 1, 200);
    if (r < 0) continue;  // EINTR from the signal
    if (r == 0) continue;
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = line.find('\n')) != std::string::npos) {
      const std::string cmd = line.substr(0, nl);
      line.erase(0, nl + 1);
      if (cmd == "state") {
        printState(printer.state());
      } else if (cmd == "paper") {
        for (const std::string& l : printer.paper()) std::printf("%s\n", l.c_str());
        std::printf("END\n");
      } else if (cmd == "drawer") {
        for (unsigned char c : drawer.received()) std::printf("%02X", c);
        std::printf("\nEND\n");
      }
      std::fflush(stdout);
    }
  }
  printerPty.stop();
  drawerPty.stop();
  return 0;
}
