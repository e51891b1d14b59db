// The test process's PostgreSQL cluster: started once through scripts/pgcluster in a fresh
// temporary folder, stopped and removed when the process ends (normal exit, a failed test,
// SIGINT/SIGTERM/SIGHUP). A cluster named by ORL_TEST_PGHOST / ORL_TEST_PGPORT is used as it
// is and never stopped.
#include "tests/support/pg_cluster.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef ORL_SOURCE_ROOT
#error "ORL_SOURCE_ROOT must name the repository root"
#endif

namespace testsupport {
namespace {

const char* const kScript = ORL_SOURCE_ROOT "/scripts/pgcluster";

struct State {
  std::mutex mutex;
  bool tried = false;
  std::string error;     // why no cluster could be had (after a failed try)
  PgCluster cluster;
  bool owned = false;    // started by this process, so stopped by it
  std::string dir;       // folder of an owned cluster
};

State& state() {
  static State* s = new State;  // never destroyed: exit handlers may still need it
  return *s;
}

// Plain arrays prepared before any signal can arrive, so the handler only calls
// async-signal-safe functions.
char g_stopScript[4096];
char g_stopDir[4096];
volatile sig_atomic_t g_stopArmed = 0;

void stopOwnedCluster() {
  if (!g_stopArmed) return;
  g_stopArmed = 0;
  pid_t pid = fork();
  if (pid == 0) {
    // The child must not write into the test's stdout: scripts report on stderr only.
    char stopWord[] = "stop";
    char* argv[] = {g_stopScript, stopWord, g_stopDir, nullptr};
    execv(g_stopScript, argv);
    _exit(127);
  }
  if (pid > 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void atExitHandler() { stopOwnedCluster(); }

void signalHandler(int sig) {
  stopOwnedCluster();
  std::signal(sig, SIG_DFL);
  raise(sig);
}

void installCleanup(const std::string& dir) {
  std::snprintf(g_stopScript, sizeof g_stopScript, "%s", kScript);
  std::snprintf(g_stopDir, sizeof g_stopDir, "%s", dir.c_str());
  g_stopArmed = 1;
  std::atexit(atExitHandler);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    // Leave alone a handler someone else installed on purpose.
    if (old.sa_handler == SIG_DFL) std::signal(sig, signalHandler);
  }
}

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs a shell command; gives its exit status and its stdout. Its stderr goes to ours, so a
// failure shows the script's own explanation in the test log.
int runCommand(const std::string& command, std::string& output) {
  output.clear();
  std::fflush(nullptr);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string valueOf(const std::string& output, const std::string& name) {
  const std::string prefix = name + "=";
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(pos, end - pos);
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    pos = end + 1;
  }
  return {};
}

int parsePort(const std::string& text) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v <= 0 || v > 65535) return 0;
  return static_cast<int>(v);
}

std::string getenvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// Reports a failure to the calling test and stops it.
[[noreturn]] void fail(const std::string& message) {
  ADD_FAILURE() << message;
  throw std::runtime_error(message);
}

void startCluster(State& s) {
  const char* envPort = std::getenv("ORL_TEST_PGPORT");
  const char* envHost = std::getenv("ORL_TEST_PGHOST");
  if (envPort && *envPort && envHost && *envHost) {
    s.cluster.host = envHost;
    s.cluster.port = parsePort(envPort);
    s.cluster.user = getenvOr("ORL_TEST_PGUSER", "postgres");
    if (s.cluster.port == 0) s.error = std::string("ORL_TEST_PGPORT is not a port: ") + envPort;
    return;
  }

  char templ[] = "/tmp/orl-pg-XXXXXX";
  if (!mkdtemp(templ)) {
    s.error = std::string("mkdtemp failed: ") + std::strerror(errno);
    return;
  }
  s.dir = templ;
  s.owned = true;
  // Armed before the start, so a half-started cluster is cleaned up as well.
  installCleanup(s.dir);

  std::string output;
  const std::string command = shellQuote(kScript) + " start " + shellQuote(s.dir) + " " +
                              std::to_string(static_cast<long>(getpid()));
  int rc = runCommand(command, output);
  s.cluster.host = valueOf(output, "ORL_TEST_PGHOST");
  s.cluster.port = parsePort(valueOf(output, "ORL_TEST_PGPORT"));
  s.cluster.user = valueOf(output, "ORL_TEST_PGUSER");
  if (rc != 0 || s.cluster.host.empty() || s.cluster.port == 0 || s.cluster.user.empty()) {
    s.error = "scripts/pgcluster start " + s.dir + " failed (exit " + std::to_string(rc) +
              "); its messages are above";
    stopOwnedCluster();
  }
}

std::string conninfoValue(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string resolveSqlFile(const std::string& file) {
  if (!file.empty() && file.front() == '/') return file;
  const std::string root = ORL_SOURCE_ROOT;
  const std::string inSql = root + "/sql/" + file;
  if (access(inSql.c_str(), R_OK) == 0) return inSql;
  return root + "/" + file;
}

}  // namespace

std::string PgCluster::conninfo(const std::string& database) const {
  return "host=" + conninfoValue(host) + " port=" + std::to_string(port) +
         " user=" + conninfoValue(user) + " dbname=" + conninfoValue(database) +
         " connect_timeout=10";
}

const PgCluster& pgCluster() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.tried) {
    s.tried = true;
    startCluster(s);
  }
  if (!s.error.empty()) fail("no PostgreSQL cluster for the tests: " + s.error);
  return s.cluster;
}

std::string freshDatabase(const std::string& name, const std::string& encoding,
                          const std::string& sqlFile) {
  const PgCluster& cluster = pgCluster();
  State& s = state();
  std::string command;
  if (s.owned) {
    command = shellQuote(kScript) + " createdb " + shellQuote(s.dir);
  } else {
    command = "ORL_TEST_PGHOST=" + shellQuote(cluster.host) +
              " ORL_TEST_PGPORT=" + std::to_string(cluster.port) +
              " ORL_TEST_PGUSER=" + shellQuote(cluster.user) + " " + shellQuote(kScript) +
              " createdb -";
  }
  command += " " + shellQuote(name) + " " + shellQuote(encoding) + " " +
             shellQuote(resolveSqlFile(sqlFile));
  std::string output;
  std::lock_guard<std::mutex> lock(s.mutex);
  int rc = runCommand(command, output);
  if (rc != 0) {
    fail("could not create database " + name + " (" + encoding + ") from " + sqlFile +
         " (exit " + std::to_string(rc) + "); the script's messages are above");
  }
  return name;
}

}  // namespace testsupport
