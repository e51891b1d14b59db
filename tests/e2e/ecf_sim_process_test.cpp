// ecf-sim as its own process: the terminal paths on its first lines, the library selling
// through it, its state on request, and its end when stdin closes or on SIGTERM.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "kestrun.h"

namespace {

// SimProcess runs the simulator as a child process with its stdin and stdout on pipes. The
// destructor closes stdin, kills and reaps any child not already waited for, and then closes the
// read stream.
struct SimProcess {
  pid_t pid = -1;
  int toSim = -1;
  FILE* fromSim = nullptr;

  explicit SimProcess(const char* option) {
    int in[2], out[2];
    // If either pipe fails, pid stays -1 and fromSim stays null. line() then returns empty, and
    // the destructor signals no child.
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execl(ECF_SIM_PATH, ECF_SIM_PATH, option, static_cast<char*>(nullptr));
      // This is reached only when exec fails. _exit keeps the forked copy from running the test
      // binary's exit handlers or flushing its stdio buffers.
      _exit(127);
    }
    // The parent closes the child's ends, so closing toSim later gives the simulator end-of-file
    // on its stdin.
    close(in[0]);
    close(out[1]);
    toSim = in[1];
    fromSim = fdopen(out[0], "r");
  }
  std::string line() {
    char buf[512];
    // On end-of-file or error this returns empty. A line longer than 511 characters comes back in
    // pieces.
    if (!fromSim || !fgets(buf, sizeof buf, fromSim)) return {};
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void send(const std::string& text) {
    ASSERT_EQ(write(toSim, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    // pid is reset so the destructor neither kills nor waits a second time.
    pid = -1;
    return status;
  }
  ~SimProcess() {
    if (toSim >= 0) close(toSim);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (fromSim) fclose(fromSim);
  }
};

TEST(EcfSimProcess, ServesTheLibraryAndReportsItsState) {
  SimProcess sim("--drawer");
  const std::string printer = sim.line();
  const std::string drawer = sim.line();
  ASSERT_EQ(printer.rfind("/dev/pts/", 0), 0u) << printer;
  ASSERT_EQ(drawer.rfind("/dev/pts/", 0), 0u) << drawer;
  ASSERT_EQ(ecfDllDefineIMP("Bematech", printer.c_str(), 5, 3, 2, 0, 0), 0);
  const std::string folder = std::filesystem::temp_directory_path().string() + "/";
  EXPECT_EQ(ecfDllComando(folder.c_str(), "ECF.AbreCupom"), 0);
  EXPECT_EQ(ecfDllComando(folder.c_str(), "ECF.VendeItem(1,Pao,F,1,2)"), 0);
  ASSERT_EQ(ecfDllDefineGAV("SerialGerbo", drawer.c_str(), "#7#7"), 0);
  EXPECT_EQ(ecfDllComando(folder.c_str(), "GAV.AbreGaveta"), 0);
  EXPECT_EQ(ecfDllComando(folder.c_str(), "ECF.Desativar"), 0);

  sim.send("state\n");
  std::string state;
  // The state reply is read line by line until "END", or until an empty result at end of stream.
  for (std::string l = sim.line(); !l.empty() && l != "END"; l = sim.line()) state += l + "\n";
  EXPECT_NE(state.find("COO=1\n"), std::string::npos) << state;
  EXPECT_NE(state.find("DOC=1\n"), std::string::npos) << state;
  std::string bytes;
  // The drawer bytes may reach the simulator after GAV.AbreGaveta returns. The test asks up to 100
  // times, 10 ms apart (about one second), and every answer ends with END.
  for (int i = 0; i < 100 && bytes.empty(); ++i) {
    sim.send("drawer\n");
    bytes = sim.line();
    EXPECT_EQ(sim.line(), "END");
    if (bytes.empty()) usleep(10000);
  }
  EXPECT_EQ(bytes, "0707");
  std::filesystem::remove(folder + "FISCMD.RET");

  // Closing stdin is what ends the simulator here. toSim is set to -1 so the destructor does not
  // close it again.
  close(sim.toSim);
  sim.toSim = -1;
  const int status = sim.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(EcfSimProcess, EndsOnSigterm) {
  SimProcess sim("--no-answer");
  // Waiting for the first line makes sure the simulator is running before the signal is sent.
  ASSERT_FALSE(sim.line().empty());
  kill(sim.pid, SIGTERM);
  const int status = sim.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
