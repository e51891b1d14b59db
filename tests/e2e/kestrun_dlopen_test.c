/* Loads libkestrun.so the way the point of sale does (by file, C symbols, ANSI texts) and
 * checks the reply-file convention and the answers that need no device.
 * Usage: kestrun_dlopen_test /path/to/libkestrun.so */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int32_t (*ComandoFn)(const char*, const char*);
typedef int32_t (*DefineImpFn)(const char*, const char*, int32_t, int32_t, int32_t, uint8_t, uint8_t);
typedef int32_t (*DefineGavFn)(const char*, const char*, const char*);
typedef int32_t (*InfoFn)(const char*, const char*);
typedef int32_t (*FolderFn)(const char*);

static int failures = 0;

static void fail(const char* what, const char* detail) {
  fprintf(stderr, "FAIL: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  ++failures;
}

static int exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

/* Reads <prefix>FISCMD.RET whole; returns its length or -1. */
static long readReply(const char* prefix, char* out, size_t size) {
  char path[1024];
  snprintf(path, sizeof path, "%sFISCMD.RET", prefix);
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  long n = (long)fread(out, 1, size - 1, f);
  fclose(f);
  out[n] = 0;
  return n;
}

/* Checks one call's result, its reply bytes and the state of the folder afterwards. */
static void expectReply(const char* what, int32_t got, int32_t wanted, const char* prefix,
                        const char* reply, long replyLength) {
  char buf[4096];
  char tre[1024];
  if (got != wanted) {
    char d[64];
    snprintf(d, sizeof d, "result %d, expected %d", (int)got, (int)wanted);
    fail(what, d);
  }
  long n = readReply(prefix, buf, sizeof buf);
  if (n < 0) {
    fail(what, "no FISCMD.RET");
    return;
  }
  if (n != replyLength || memcmp(buf, reply, (size_t)replyLength) != 0) {
    fprintf(stderr, "  got \"%s\" (%ld bytes), expected \"%s\" (%ld bytes)\n", buf, n, reply,
            replyLength);
    fail(what, "reply differs");
  }
  snprintf(tre, sizeof tre, "%sFISCMD.TRE", prefix);
  if (exists(tre)) fail(what, "FISCMD.TRE left behind");
}

#define EXPECT(what, call, wanted, prefix, literal) \
  expectReply(what, call, wanted, prefix, literal, (long)(sizeof(literal) - 1))

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s libkestrun.so\n", argv[0]);
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  ComandoFn comando = (ComandoFn)dlsym(lib, "ecfDllComando");
  DefineImpFn defineImp = (DefineImpFn)dlsym(lib, "ecfDllDefineIMP");
  DefineGavFn defineGav = (DefineGavFn)dlsym(lib, "ecfDllDefineGAV");
  InfoFn satInfo = (InfoFn)dlsym(lib, "satDllInfo");
  InfoFn impInfo = (InfoFn)dlsym(lib, "impDllInfo");
  FolderFn satFinaliza = (FolderFn)dlsym(lib, "satDllFinaliza");
  FolderFn satInicializa = (FolderFn)dlsym(lib, "satDllInicializa");
  if (!comando || !defineImp || !defineGav || !satInfo || !impInfo || !satFinaliza || !satInicializa) {
    fprintf(stderr, "missing export\n");
    return 1;
  }

  char dir[] = "/tmp/kestrun_dlopen_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  char folder[512], bare[512], sibling[512];
  snprintf(folder, sizeof folder, "%s/troca/", dir);
  snprintf(bare, sizeof bare, "%s/troca", dir);
  snprintf(sibling, sizeof sibling, "%s/trocaFISCMD.RET", dir);
  mkdir(bare, 0700);

  /* Before any define: the version, the active flag, and a command with no parser. */
  EXPECT("DLL.Versao before define", comando(folder, "DLL.Versao"), 0, folder, "OK: 1.16");
  EXPECT("ECF.Ativo before define", comando(folder, "ECF.Ativo"), 0, folder, "OK: False");
  {
    char buf[512];
    int32_t r = comando(folder, "ECF.Ativar");
    if (r != -1) fail("command before define", "result not -1");
    if (readReply(folder, buf, sizeof buf) < 0 || strncmp(buf, "ERRO: ", 6) != 0)
      fail("command before define", "reply is not ERRO:");
  }
  /* Null pointers read as empty texts and never crash. */
  {
    char buf[512];
    if (comando(folder, NULL) != -1) fail("null command", "result not -1");
    if (readReply(folder, buf, sizeof buf) < 0 || strncmp(buf, "ERRO: ", 6) != 0)
      fail("null command", "reply is not ERRO:");
  }

  /* A failed define (nothing answers on that port) leaves ECF.Ativo False. */
  if (defineImp("Bematech", "/nonexistent/tty", 3, 3, 2, 0, 0) != -1) fail("define on a missing port", "result not -1");
  EXPECT("ECF.Ativo after failed define", comando(folder, "ECF.Ativo"), 0, folder, "OK: False");
  if (defineImp("Daruma", "/nonexistent/tty", 3, 3, 2, 0, 0) != -1) fail("unsupported model", "result not -1");
  if (defineImp(NULL, NULL, 0, 0, 0, 1, 1) != -1) fail("null model", "result not -1");
  /* A drawer define creates the parser even though the ECF is not there; the drawer's
   * port is a pseudo-terminal of this test. */
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    fprintf(stderr, "posix_openpt failed\n");
    return 1;
  }
  if (defineGav("SerialMenno", ptsname(master), "#27p#0#25#250") != 0) fail("drawer on a pty", "result not 0");

  /* The parser's three errors, in Windows-1252 ("á" of inválido is E1, "ã" of não is E3). */
  EXPECT("no dot", comando(folder, "ECFAtivar"), -1, folder, "ERRO: Objeto nao definido");
  EXPECT("bad object", comando(folder, "XYZ.Ativar"), -1, folder,
         "ERRO: Objeto inv\xE1lido: XYZ\r\n Permitidos: \"ECF\",\"CHQ\",\"GAV\",\"DIS\",\"LCB\",\"ACBR\",\"BAL\",\"ETQ\"");
  EXPECT("no method", comando(folder, "ECF.(1)"), -1, folder, "ERRO: Metodo n\xE3o informado");
  EXPECT("unknown method", comando(folder, "ECF.Xyz"), -1, folder,
         "ERRO: Comando inv\xE1lido (ECF.Xyz)");
  EXPECT("drawer command string", comando(folder, "GAV.StrComando"), 0, folder, "OK: #27p#0#25#250");
  EXPECT("drawer model", comando(folder, "GAV.Modelo"), 0, folder, "OK: gavSerialMenno");
  /* An ANSI command text comes back in ANSI. */
  EXPECT("ansi round trip", comando(folder, "ECF.A\xE7\xE3o"), -1, folder,
         "ERRO: Comando inv\xE1lido (ECF.A\xE7\xE3o)");

  /* A folder without its trailing delimiter: the files sit beside it, named after it. */
  EXPECT("bare folder", comando(bare, "DLL.Versao"), 0, bare, "OK: 1.16");
  if (!exists(sibling)) fail("bare folder", "trocaFISCMD.RET not beside the folder");

  /* Families that come later answer a clear error; the version queries answer now. */
  EXPECT("satDllInfo", satInfo(folder, "versao"), 0, folder, "1.16");
  EXPECT("satDllInfo other key", satInfo(folder, "X"), 0, folder, "");
  EXPECT("impDllInfo", impInfo(folder, "VERSAO"), 0, folder, "1.17");
  EXPECT("satDllFinaliza", satFinaliza(folder), 0, folder, "");
  EXPECT("satDllInicializa", satInicializa(folder), -1, folder,
         "ERRO: SAT n\xE3o configurado (satDllConfigura)");

  /* Exactly one reply file in the folder after all that. */
  {
    char tre[600];
    snprintf(tre, sizeof tre, "%sFISCMD.TRE", folder);
    if (exists(tre)) fail("final folder", "FISCMD.TRE present");
  }

  char cmd[700];
  snprintf(cmd, sizeof cmd, "rm -rf '%s'", dir);
  if (system(cmd) != 0) fail("cleanup", NULL);
  close(master);
  dlclose(lib);
  if (failures) fprintf(stderr, "%d failure(s)\n", failures);
  return failures ? 1 : 0;
}
