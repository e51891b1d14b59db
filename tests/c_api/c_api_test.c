/* Both libraries as a C program sees them through their headers: declarations from
 * include/kestrun.h and include/wimbral.h, symbols resolved by the linker.
 * Usage: c_api_test */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kestrun.h"
#include "wimbral.h"

static int failures = 0;

static void expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAIL: %s\n", what);
    ++failures;
  }
}

static const char* baseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  char folder[4096];
  char prefix[4200];
  char replyPath[4300];
  char reply[64] = "";
  FILE* file;
  size_t length = 0;
  int32_t result;

  if (argc < 1 || argv[0] == NULL) return 2;

  /* This program is running; a name nobody uses is not. */
  expect(IsExeRunning(baseName(argv[0])) == 1, "IsExeRunning(own name) should be 1");
  expect(IsExeRunning("c_api_test_absent.exe") == 0, "IsExeRunning(absent name) should be 0");

  /* A command that needs no device: with no printer selected the answer is "OK: False". */
  snprintf(folder, sizeof folder, "%s/c_api_test.XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(folder)) {
    perror("mkdtemp");
    return 1;
  }
  snprintf(prefix, sizeof prefix, "%s/", folder);
  snprintf(replyPath, sizeof replyPath, "%sFISCMD.RET", prefix);
  result = ecfDllComando(prefix, "ECF.Ativo");
  expect(result == 0, "ecfDllComando(ECF.Ativo) should return 0");
  file = fopen(replyPath, "rb");
  if (file) {
    length = fread(reply, 1, sizeof reply - 1, file);
    fclose(file);
  }
  reply[length] = '\0';
  expect(strcmp(reply, "OK: False") == 0, "the reply to ECF.Ativo should be \"OK: False\"");
  if (strcmp(reply, "OK: False") != 0) fprintf(stderr, "  reply: \"%s\"\n", reply);
  unlink(replyPath);
  rmdir(folder);

  if (failures) {
    fprintf(stderr, "%d failure(s)\n", failures);
    return 1;
  }
  printf("c_api: all checks passed\n");
  return 0;
}
