/* A till's day with a SAT unit, through Kestrun's exports only: the program loads
 * libkestrun the way the point of sale does and has it load the emulated unit's library
 * (libsat-sim) by file name. One sale of three items (a discount on one, a surcharge on
 * the subtotal, a consumer CPF, two payments and change), its cancellation, the
 * administration calls, and a library that is missing or lacks a function.
 * Usage: sat_acceptance_test /path/to/libkestrun.so /path/to/libsat-sim.so [fault]
 * With "fault" the unit is expected to be one that answers badly (SAT_SIM_SETTINGS with
 * fault=noanswer, garbled or short): the sale answers the communication-problem text. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Function-pointer shapes of the exports fetched with dlsym. ConfiguraFn takes the folder, a
   setting code and a value. FolderFn takes only the folder. TextFn takes the folder and one text,
   and TwoTextFn takes the folder and two texts. Each returns the call's result code, which the
   checks below compare with 0 or -1. */
typedef int32_t (*ConfiguraFn)(const char*, int32_t, const char*);
typedef int32_t (*FolderFn)(const char*);
typedef int32_t (*TextFn)(const char*, const char*);
typedef int32_t (*TwoTextFn)(const char*, const char*, const char*);

static int failures = 0;
/* The command folder passed to every export. It ends with a slash because readReply appends
   "FISCMD.RET" to it directly. */
static char folder[512];
/* Static and 1 MiB, so large XML replies fit without using the stack. It holds only the latest
   reply, and every expect or readReply overwrites it. */
static char reply[1 << 20];

static void fail(const char* what, const char* detail) {
  fprintf(stderr, "FAIL: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  ++failures;
}

/* Reads the reply file the last call left in the folder. reply[0] is cleared before fopen, so a
   missing file gives an empty string rather than the previous reply. */
static const char* readReply(void) {
  char path[600];
  snprintf(path, sizeof path, "%sFISCMD.RET", folder);
  FILE* f = fopen(path, "rb");
  reply[0] = 0;
  if (!f) return reply;
  size_t n = fread(reply, 1, sizeof reply - 1, f);
  fclose(f);
  reply[n] = 0;
  return reply;
}

/* The call's result and the start of its reply. */
static const char* expect(const char* what, int32_t got, int32_t wanted, const char* prefix) {
  /* The reply is read whatever the result, so a failure message can quote it. An empty prefix
     always matches. */
  const char* r = readReply();
  if (got != wanted) {
    char d[400];
    snprintf(d, sizeof d, "result %d, expected %d (reply %.200s)", (int)got, (int)wanted, r);
    fail(what, d);
  }
  if (strncmp(r, prefix, strlen(prefix)) != 0) {
    char d[600];
    snprintf(d, sizeof d, "reply \"%.300s\" does not start with \"%s\"", r, prefix);
    fail(what, d);
  }
  return r;
}

/* Splits at "|" in place; at most max fields. */
static int split(char* text, char** fields, int max) {
  /* Each field points into text, which is cut at each bar. Once max fields are taken, the rest of
     text is dropped. A text without bars gives one field. */
  int n = 0;
  char* p = text;
  while (n < max) {
    fields[n++] = p;
    char* bar = strchr(p, '|');
    if (!bar) break;
    *bar = 0;
    p = bar + 1;
  }
  return n;
}

/* Amount in cents of "12.34". */
static long cents(const char* text) {
  /* Reads only digits and one dot, stopping at any other character such as '<'. The fraction is
     cut or padded to two digits: "6.22" gives 622, "6.2" gives 620, "6" gives 600 and "6.229"
     gives 622. */
  long whole = 0, frac = 0;
  int digits = 0;
  const char* p = text;
  while (*p >= '0' && *p <= '9') whole = whole * 10 + (*p++ - '0');
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9' && digits < 2) {
      frac = frac * 10 + (*p++ - '0');
      ++digits;
    }
  }
  while (digits++ < 2) frac *= 10;
  return whole * 100 + frac;
}

/* Sum of every <tag>value</tag> in the text, in cents; count gets how many. */
static long sumOf(const char* xml, const char* tag, int* count) {
  char open[64];
  snprintf(open, sizeof open, "<%s>", tag);
  long sum = 0;
  *count = 0;
  /* Only the exact opening tag is matched. Each search restarts one character after the last
     match. */
  for (const char* p = strstr(xml, open); p; p = strstr(p + 1, open)) {
    sum += cents(p + strlen(open));
    ++*count;
  }
  return sum;
}

static int exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s libkestrun.so libsat-sim.so\n", argv[0]);
    return 2;
  }
  /* RTLD_NOW resolves every symbol at load time, so a library with unresolved symbols fails here
     rather than on a later call. */
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
/* Declares a local variable named after the export, so the calls below read as the exported names. */
#define SYM(type, name) type name = (type)dlsym(lib, #name)
  SYM(ConfiguraFn, satDllConfigura);
  SYM(FolderFn, satDllInicializa);
  SYM(FolderFn, satDllAbreVenda);
  SYM(TextFn, satDllDestinatario);
  SYM(TextFn, satDllVendeItem);
  SYM(TextFn, satDllTotaliza);
  SYM(TextFn, satDllPagamento);
  SYM(TextFn, satDllFechaVenda);
  SYM(FolderFn, satDllEnviaVenda);
  SYM(TextFn, satDllCancelaVenda);
  SYM(FolderFn, satDllConsultarSAT);
  SYM(FolderFn, satDllConsultarStatus);
  SYM(TwoTextFn, satDllAssociarAss);
  SYM(FolderFn, satDllFinaliza);
  if (!satDllConfigura || !satDllEnviaVenda || !satDllCancelaVenda || !satDllFinaliza || !satDllAssociarAss) {
    fprintf(stderr, "missing exports\n");
    return 1;
  }

  /* mkdtemp fills in the XXXXXX in place. The log, sale and cancellation files all go under this
     directory, so one rm -rf removes everything. */
  char dir[] = "/tmp/sat_acceptance_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  snprintf(folder, sizeof folder, "%s/", dir);
  char logFile[600], saleFolder[600], cancelFolder[600];
  snprintf(logFile, sizeof logFile, "%s/log/sat.log", dir);
  snprintf(saleFolder, sizeof saleFolder, "%s/vendas", dir);
  snprintf(cancelFolder, sizeof cancelFolder, "%s/cancelamentos", dir);

  /* Before any configuration there is no driver. */
  expect("no driver", satDllInicializa(folder), -1, "ERRO: ");

  /* Setting 2 is the path of the unit's library, as the later runs with argv[1] and a nonexistent
     path show. Code 99 and the empty value for 27 must still answer OK:. */
  struct {
    int32_t code;
    const char* value;
  } settings[] = {{1, logFile},
                  {2, argv[2]},
                  {3, "1"},
                  {4, "2"},
                  {5, "11222333000181"},
                  {6, "SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT"},
                  {7, "08723218000186"},
                  {8, "111111111111"},
                  {10, "3"},
                  {12, "S"},
                  {13, "0,07"},
                  {14, "12345678"},
                  {15, saleFolder},
                  {16, cancelFolder},
                  {27, ""},
                  {99, "ignored"}};
  for (size_t i = 0; i < sizeof settings / sizeof settings[0]; ++i)
    expect("satDllConfigura", satDllConfigura(folder, settings[i].code, settings[i].value), 0, "OK:");
  expect("satDllInicializa", satDllInicializa(folder), 0, "OK:");

  /* In the fault run only the send is checked, not the calls before it. Cleanup runs whatever the
     failures. */
  if (argc > 3 && strcmp(argv[3], "fault") == 0) {
    satDllAbreVenda(folder);
    satDllVendeItem(folder, "PRO:1|DES:Item|NOP:5102|EMB:UN|QTD:1|PRC:1,00|CST:000|CPI:49|CCO:49");
    satDllPagamento(folder, "FPG:1|VAL:1,00");
    expect("unit answering badly", satDllEnviaVenda(folder), -1,
           "ERRO: Problemas de comunicacao com o equipamento SAT.");
    if (strcmp(reply, "ERRO: Problemas de comunicacao com o equipamento SAT.") != 0) fail("whole reply", reply);
    expect("satDllFinaliza", satDllFinaliza(folder), 0, "");
    char cmd[700];
    snprintf(cmd, sizeof cmd, "rm -rf '%s'", dir);
    if (system(cmd) != 0) fail("cleanup", NULL);
    dlclose(lib);
    return failures ? 1 : 0;
  }

  /* The sale. */
  expect("satDllAbreVenda", satDllAbreVenda(folder), 0, "OK:");
  expect("satDllDestinatario", satDllDestinatario(folder, "NOM:Cliente de Teste|CNP:11144477735"), 0, "OK:");
  expect("item 1", satDllVendeItem(folder, "PRO:1|DES:P\xE3o franc\xEAs|NOP:5102|EMB:KG|QTD:2,5|PRC:3,99|"
                                            "CST:000|ICM:18,00|DSC:0,50|CPI:01|BPI:9,48|API:0,0165|"
                                            "CCO:01|BCO:9,48|ACO:0,0760|IMP:1,20"), 0, "OK:");
  expect("item 2", satDllVendeItem(folder, "PRO:2|DES:Caf\xE9|NOP:5102|EMB:UN|QTD:1|PRC:10,00|CST:040|"
                                            "CPI:49|CCO:49|IMP:2,00"), 0, "OK:");
  /* The last field has no colon, and the item must still be accepted. */
  expect("item 3", satDllVendeItem(folder, "PRO:3|DES:Leite|NOP:5102|EMB:UN|QTD:3|PRC:1,10|CST:000|ICM:7,00|"
                                            "CPI:49|CCO:49|semdoispontos"), 0, "OK:");
  /* Traced total: 2,5 × 3,99 = 9,975, less the 0,50 discount, plus 10,00 and 3 × 1,10 = 3,30,
     gives 22,775. The 1,00 surcharge makes 23,775, which the unit rounds to the 23,78 checked
     below. */
  expect("satDllTotaliza", satDllTotaliza(folder, "1,00"), 0, "OK:");
  expect("payment 1", satDllPagamento(folder, "FPG:1|VAL:20,00"), 0, "OK:");
  expect("payment 2", satDllPagamento(folder, "FPG:3|VAL:10,00"), 0, "OK:");
  /* Change is payments minus total: 20,00 + 10,00 − 23,78 = 6,22. The XML is later checked for
     this as vTroco. */
  expect("change", satDllPagamento(folder, "FPG:8|VAL:6,22"), 0, "OK:");
  expect("satDllFechaVenda", satDllFechaVenda(folder, "Obrigado pela prefer\xEAncia"), 0, "OK:");
  expect("satDllEnviaVenda", satDllEnviaVenda(folder), 0, "OK:");

  static char sale[1 << 20];
  /* Copied past "OK:" into its own buffer before any further call. The next expect overwrites
     reply, and split writes into the text it is given. */
  strcpy(sale, reply + 3);
  char* f[16];
  int n = split(sale, f, 16);
  /* Ten fields are expected. Only some are inspected: date, time, serial, till, number, f[5],
     total, id and the CF-e XML in f[9]. */
  if (n != 10) {
    char d[64];
    snprintf(d, sizeof d, "%d fields", n);
    fail("sale fields", d);
    return 1;
  }
  /* Only the shape is checked. The date has 10 characters with '/' at index 2, and the time has 8
     characters with ':' at index 2. */
  if (strlen(f[0]) != 10 || f[0][2] != '/' || strlen(f[1]) != 8 || f[1][2] != ':') fail("sale date/time", f[0]);
  if (strcmp(f[2], "900004019") != 0) fail("sale serial", f[2]);
  if (strcmp(f[3], "1") != 0) fail("sale till", f[3]);
  if (strcmp(f[4], "1") != 0) fail("sale number", f[4]);
  if (strcmp(f[7], "23,78") != 0) fail("sale total", f[7]);
  /* The id is "CFe" plus 44 characters, 47 in all. Its last character must equal the first
     character of f[5]. */
  if (strlen(f[8]) != 47 || strncmp(f[8], "CFe35", 5) != 0) fail("sale id", f[8]);
  if (f[8][46] != f[5][0]) fail("sale check digit", f[5]);
  /* The CF-e's total is the sum of the items' values as the unit computed them. */
  int items = 0, totals = 0;
  /* Summing in whole cents avoids comparing floating-point values. Three vItem tags and one vCFe
     must be found, and all must agree at 2378. */
  long itemsSum = sumOf(f[9], "vItem", &items), total = sumOf(f[9], "vCFe", &totals);
  if (items != 3 || totals != 1 || itemsSum != total || total != 2378) {
    char d[128];
    snprintf(d, sizeof d, "%d items summing %ld, vCFe %ld", items, itemsSum, total);
    fail("sale totals", d);
  }
  if (!strstr(f[9], "<vTroco>6.22</vTroco>")) fail("sale change", NULL);
  if (!strstr(f[9], "<CPF>11144477735</CPF>")) fail("sale consumer", NULL);
  char path[1200];
  /* The stored file name drops the "CFe" prefix: it is "AD" plus the 44 characters that follow. */
  snprintf(path, sizeof path, "%s/AD%s.xml", saleFolder, f[8] + 3);
  if (!exists(path)) fail("sale file", path);
  if (!exists(logFile)) fail("log file", logFile);
  /* Kept separately because f is reused by the cancellation's split, which overwrites f[8]. */
  char saleId[64];
  snprintf(saleId, sizeof saleId, "%s", f[8]);

  /* Its cancellation, from the XML the sale answered. */
  expect("satDllCancelaVenda", satDllCancelaVenda(folder, f[9]), 0, "OK:");
  static char canc[1 << 20];
  /* The sale XML given to satDllCancelaVenda lives in sale, not reply, so readReply could not
     overwrite it. The cancellation reply gets its own buffer for the same reason. */
  strcpy(canc, reply + 3);
  n = split(canc, f, 16);
  if (n != 10) fail("cancellation fields", NULL);
  else {
    /* The cancellation takes the next number, 2, and carries the sale's total. Its id must be 47
       characters and differ from the sale's. */
    if (strcmp(f[4], "2") != 0) fail("cancellation number", f[4]);
    if (strcmp(f[7], "23,78") != 0) fail("cancellation total", f[7]);
    if (strcmp(f[8], saleId) == 0 || strlen(f[8]) != 47) fail("cancellation id", f[8]);
    /* The XML comes in the stored form (quotes as other signs); the sale's key is in it. */
    if (!strstr(f[9], "<CFeCanc>") || !strstr(f[9], saleId)) fail("cancellation xml", NULL);
    /* Cancellation files are named "ADC" plus the id without "CFe". */
    snprintf(path, sizeof path, "%s/ADC%s.xml", cancelFolder, f[8] + 3);
    if (!exists(path)) fail("cancellation file", path);
  }

  /* A rejected sale: origin 8 is not accepted by layout 0.07 (rejection 1471). */
  expect("reopen", satDllAbreVenda(folder), 0, "OK:");
  /* These three results are not checked. Only the send must fail, and with the full rejection
     text. */
  satDllVendeItem(folder, "PRO:9|DES:Item|NOP:5102|EMB:UN|QTD:1|PRC:1,00|CST:800|CPI:49|CCO:49");
  satDllTotaliza(folder, "0");
  satDllPagamento(folder, "FPG:1|VAL:1,00");
  expect("rejected sale", satDllEnviaVenda(folder), -1,
         "ERRO: Rejeicao:Origem da mercadoria do Item 1 invalido (diferente de 0, 1 , 2, 3, 4, 5, 6, 7)"
         "Rejeicao:Origem da mercadoria do Item (N) invalido (diferente de 0, 1 , 2, 3, 4, 5, 6, 7)");

  /* Administration. */
  expect("satDllConsultarSAT", satDllConsultarSAT(folder), 0, "OK:");
  /* The unit's answer to ConsultarSAT must appear somewhere in the reply. */
  if (!strstr(reply, "08000|SAT em operacao")) fail("ConsultarSAT log list", reply);
  expect("satDllAssociarAss", satDllAssociarAss(folder, "1122233300018108723218000186",
                                                "SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT"), 0, "OK:");
  /* The reply's start is fixed up to "LAN_MAC=". The rest is only searched for the operating
     state. */
  expect("satDllConsultarStatus", satDllConsultarStatus(folder), 0, "OK:NSERIE=900004019|LAN_MAC=");
  if (!strstr(reply, "|ESTADO_OPERACAO=DESBLOQUEADO")) fail("status", reply);

  /* A library without the unit's functions, then no library at all. */
  expect("satDllFinaliza", satDllFinaliza(folder), 0, "");
  /* After finalize there is no driver again, as before configuration. */
  expect("after finalize", satDllAbreVenda(folder), -1, "ERRO: ");
  /* Reconfigures with setting 2 pointing at libkestrun itself. That library loads but lacks the
     unit's functions, so Inicializa succeeds and the send fails naming EnviarDadosVenda. */
  for (size_t i = 0; i < sizeof settings / sizeof settings[0]; ++i)
    satDllConfigura(folder, settings[i].code, settings[i].code == 2 ? argv[1] : settings[i].value);
  expect("foreign library loads", satDllInicializa(folder), 0, "OK:");
  satDllAbreVenda(folder);
  satDllVendeItem(folder, "PRO:1|DES:Item|NOP:5102|EMB:UN|QTD:1|PRC:1,00|CST:000|CPI:49|CCO:49");
  satDllPagamento(folder, "FPG:1|VAL:1,00");
  expect("function missing", satDllEnviaVenda(folder), -1, "ERRO: Fun\xE7\xE3o EnviarDadosVenda n\xE3o encontrada");
  satDllFinaliza(folder);
  /* Only setting 2 changes. The other settings keep the values from the loop above. */
  satDllConfigura(folder, 2, "/nonexistent/libnenhum.so");
  expect("library missing", satDllInicializa(folder), -1, "ERRO: Erro ao carregar a biblioteca do SAT");
  satDllFinaliza(folder);

  char cmd[700];
  snprintf(cmd, sizeof cmd, "rm -rf '%s'", dir);
  /* The temporary directory is removed only on success. On failure it is kept and named in the
     message so its files can be inspected. */
  if (failures == 0 && system(cmd) != 0) fail("cleanup", NULL);
  dlclose(lib);
  if (failures) fprintf(stderr, "%d failure(s); files kept in %s\n", failures, dir);
  return failures ? 1 : 0;
}
