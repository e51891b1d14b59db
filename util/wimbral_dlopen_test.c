/* Loads libwimbral.so the way the ERP does (by file, one C symbol) and asks it about
 * programs this test starts itself. Usage: wimbral_dlopen_test /path/to/libwimbral.so */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* Checks the IsExeRunning export of a library loaded with dlopen. It copies /bin/sleep under
   chosen names into a temporary folder, starts both copies, and asks the library about many
   spellings of those names. The global failure count gathers every mismatch and every setup error,
   and it sets the exit status. The copies are killed and removed before the library is unloaded. */
typedef int32_t (*IsExeRunningFn)(const char*);

/* Also tells main whether setup succeeded: the name queries run only while this is still zero. */
static int failures = 0;

static void expect(IsExeRunningFn isRunning, const char* name, int32_t wanted, const char* what) {
  const int32_t got = isRunning(name);
  if (got != wanted) {
    fprintf(stderr, "FAIL: %s: IsExeRunning(%s%s%s) = %d, expected %d\n", what, name ? "\"" : "",
            name ? name : "NULL", name ? "\"" : "", (int)got, (int)wanted);
    ++failures;
  }
}

/* Returns 0 or -1. Any failed open, read, short write or close of the target gives -1, and the
   0755 mode lets the copy be executed. */
static int copyExecutable(const char* from, const char* to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (out < 0) {
    close(in);
    return -1;
  }
  char buffer[65536];
  ssize_t n;
  int result = 0;
  while ((n = read(in, buffer, sizeof buffer)) > 0)
    if (write(out, buffer, (size_t)n) != n) {
      result = -1;
      break;
    }
  /* A negative n here means the loop stopped on a read error, not at end of file. */
  if (n < 0) result = -1;
  close(in);
  if (close(out) != 0) result = -1;
  return result;
}

/* Starts the program and returns once it has been exec'd: the pipe's write end is
 * close-on-exec, so the read sees end-of-file exactly then. */
static pid_t startProgram(const char* path) {
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    /* "600" keeps sleep running far longer than the checks take, and stopProgram ends it. */
    execl(path, path, "600", (char*)NULL);
    int error = errno;
    /* The exec failed, so the child sends errno through the pipe and exits with 127, or with 126
       when even that write fails. */
    if (write(channel[1], &error, sizeof error) < 0) _exit(126);
    _exit(127);
  }
  close(channel[1]);
  int error = 0;
  ssize_t n = read(channel[0], &error, sizeof error);
  close(channel[0]);
  /* Zero bytes read means end of file, so the exec succeeded. If fork failed, the parent has
     already closed the only write end, so -1 is returned unchanged. */
  if (pid > 0 && n > 0) {
    fprintf(stderr, "cannot run %s: %s\n", path, strerror(error));
    waitpid(pid, NULL, 0);
    return -1;
  }
  return pid;
}

static void stopProgram(pid_t pid) {
  if (pid <= 0) return;
  /* Waiting after the kill reaps the child, so it has left the process list before the check that
     follows. */
  kill(pid, SIGKILL);
  waitpid(pid, NULL, 0);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s libwimbral.so\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  IsExeRunningFn isRunning = (IsExeRunningFn)dlsym(library, "IsExeRunning");
  if (!isRunning) {
    fprintf(stderr, "dlsym IsExeRunning: %s\n", dlerror());
    return 1;
  }
  /* The helpers linked into the library stay private to it. */
  if (dlsym(library, "_ZN8platform11processListEv")) {
    /* The symbol looked up is the mangled C++ name of platform::processList(). */
    fprintf(stderr, "FAIL: platform::processList is exported\n");
    ++failures;
  }

  const char* tmp = getenv("TMPDIR");
  char folder[4096];
  /* Falls back to /tmp when TMPDIR is unset or empty. */
  snprintf(folder, sizeof folder, "%s/wimbral.XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(folder)) {
    perror("mkdtemp");
    return 1;
  }
  /* These are larger than folder so that the file name always fits after its path. */
  char probe[4200], accented[4200];
  snprintf(probe, sizeof probe, "%s/WimbralProbe", folder);
  snprintf(accented, sizeof accented, "%s/P\xC3\xA3o", folder); /* "Pão" in UTF-8 on disk */

  pid_t probePid = -1, accentedPid = -1;
  if (copyExecutable("/bin/sleep", probe) != 0 || copyExecutable("/bin/sleep", accented) != 0) {
    perror("copy /bin/sleep");
    ++failures;
  } else {
    probePid = startProgram(probe);
    accentedPid = startProgram(accented);
    if (probePid <= 0 || accentedPid <= 0) ++failures;
  }

  if (failures == 0) {
    expect(isRunning, "WimbralProbe", 1, "exact name");
    expect(isRunning, "WIMBRALPROBE", 1, "upper case");
    expect(isRunning, "wimbralprobe", 1, "lower case");
    expect(isRunning, "wImBrAlPrObE", 1, "mixed case");
    /* The full path contains '/', which IsExeRunning rejects before it lists any process. */
    expect(isRunning, probe, 0, "name with a folder");
    expect(isRunning, "C:\\x\\WimbralProbe", 0, "name with a Windows folder");
    expect(isRunning, "WimbralProb", 0, "prefix of a running name");
    expect(isRunning, "WimbralProbe ", 0, "trailing blank");
    expect(isRunning, "WimbralAbsent", 0, "name not running");
    expect(isRunning, "", 0, "empty name");
    expect(isRunning, NULL, 0, "null pointer");
    /* Windows-1252 query against a UTF-8 process name. */
    expect(isRunning, "P\xE3o", 1, "accented name, Windows-1252");
    expect(isRunning, "P\xC3O", 1, "accented name upper-cased, Windows-1252");
    expect(isRunning, "PAO", 0, "accent dropped");
    /* The UTF-8 bytes read as Windows-1252 become two separate characters, so this name cannot
       match. */
    expect(isRunning, "P\xC3\xA3o", 0, "UTF-8 bytes read as Windows-1252");
  }

  stopProgram(probePid);
  stopProgram(accentedPid);
  /* This check runs even when setup failed, because 0 is the expected answer then too. */
  expect(isRunning, "WimbralProbe", 0, "after the probe ended");
  unlink(probe);
  unlink(accented);
  rmdir(folder);
  dlclose(library);

  if (failures) {
    fprintf(stderr, "%d failure(s)\n", failures);
    return 1;
  }
  printf("wimbral: all checks passed\n");
  return 0;
}
