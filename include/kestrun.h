/* Kestrun, the device library (Kestrun.dll on Windows, libkestrun.so elsewhere): its flat
 * exports as the point of sale calls them. A plain C99 header.
 *
 * Texts passed in are zero-terminated Windows-1252 strings; a null pointer reads as an
 * empty text. `folder` is the caller's exchange folder, ending with its path delimiter.
 * Every export returns 0 on success and -1 on failure, and none lets an exception out; all
 * but the two model selections leave their reply, in Windows-1252, in <folder>FISCMD.RET
 * (written as FISCMD.TRE, then renamed). */
#ifndef KESTRUN_H
#define KESTRUN_H

#include <stdint.h>

/* KESTRUN_BUILDING is defined only while the library itself is compiled. */
#if defined(_WIN32)
#if defined(KESTRUN_BUILDING)
#define KESTRUN_API __declspec(dllexport)
#else
#define KESTRUN_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KESTRUN_API __attribute__((visibility("default")))
#else
#define KESTRUN_API
#endif

/* stdcall on 32-bit Windows, the platform's default convention elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define KESTRUN_CALL __stdcall
#else
#define KESTRUN_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- fiscal printer and cash drawer ------------------------------------------------ */

/* Selects the fiscal printer model and its port and activates it (9600, then 115200 baud);
 * the time-out in force is always 10 s whatever timeOut says. No reply file. */
KESTRUN_API int32_t KESTRUN_CALL ecfDllDefineIMP(const char* modelName, const char* port,
                                                 int32_t timeOut, int32_t quantityDecimals,
                                                 int32_t priceDecimals, uint8_t largeDescription,
                                                 uint8_t couponMania);
/* Selects the cash drawer model, its port and its opening command, and activates it. No
 * reply file. */
KESTRUN_API int32_t KESTRUN_CALL ecfDllDefineGAV(const char* modelName, const char* port,
                                                 const char* openCommand);
/* Runs one text command ("ECF.Ativo", "ECF.VendeItem(...)"; those starting "GAV" go to the
 * drawer); the reply is "OK: <data>" or "ERRO: <message>". */
KESTRUN_API int32_t KESTRUN_CALL ecfDllComando(const char* folder, const char* command);

/* ---- SAT unit ------------------------------------------------------------------------
 * CF-e SAT receipts through the SAT unit's own library, which the driver loads by file name
 * (setting 2). Replies are "OK:..." or "ERRO: <message>"; results 0 or -1. Parameter lists
 * are "KEY:value" items separated by "|", with ',' as the decimal separator. */

/* Creates the driver on first use and sets one setting by its code (1 log file, 2 the
 * unit's library, 3 till, 4 environment, 5 software house CNPJ, 6 application signature,
 * 7-9 issuer CNPJ/IE/IM, 10 tax regime, 11 code page, 12 UTF-8, 13 input layout version,
 * 14 activation code, 15/16 folders of the sale and cancellation CF-e, 19-26 network,
 * 27 dynamic library model). Unknown codes are accepted and ignored. */
KESTRUN_API int32_t KESTRUN_CALL satDllConfigura(const char* folder, int32_t code,
                                                 const char* value);
/* Loads the unit's library and starts the driver. */
KESTRUN_API int32_t KESTRUN_CALL satDllInicializa(const char* folder);
/* Opens a new sale. */
KESTRUN_API int32_t KESTRUN_CALL satDllAbreVenda(const char* folder);
/* The consumer: NOM name, CNP CPF or CNPJ. */
KESTRUN_API int32_t KESTRUN_CALL satDllDestinatario(const char* folder, const char* parameters);
/* The delivery address: END, NUM, CPL, BAI, CID, EST. */
KESTRUN_API int32_t KESTRUN_CALL satDllEndEntrega(const char* folder, const char* parameters);
/* One item: CST/CSO, PRO, BAR, DES, NCM, NOP, EMB, QTD, PRC, DCP, DSC, ACR, IMP, ICM,
 * CPI, BPI, API, VPI, CCO, BCO, ACO, VCO, CPL, ANP, CES. */
KESTRUN_API int32_t KESTRUN_CALL satDllVendeItem(const char* folder, const char* parameters);
/* The subtotal adjustment (positive: surcharge; otherwise discount), netted with the
 * items' own discounts and surcharges. */
KESTRUN_API int32_t KESTRUN_CALL satDllTotaliza(const char* folder, const char* value);
/* One payment (FPG code, VAL value); FPG 8 gives the change. */
KESTRUN_API int32_t KESTRUN_CALL satDllPagamento(const char* folder, const char* parameters);
/* The sale's additional information. */
KESTRUN_API int32_t KESTRUN_CALL satDllFechaVenda(const char* folder,
                                                  const char* additionalInformation);
/* Sends the sale to the unit: "OK:" + date|time|serial|till|number|check digit|cNF|total|
 * Id|CF-e XML (stored form), or the unit's error with the rejection text. */
KESTRUN_API int32_t KESTRUN_CALL satDllEnviaVenda(const char* folder);
/* Cancels the last sale given its XML (as satDllEnviaVenda answered it); the same ten
 * fields of the cancellation CF-e. */
KESTRUN_API int32_t KESTRUN_CALL satDllCancelaVenda(const char* folder, const char* saleXml);
/* Releases the driver; an empty reply, result always 0. */
KESTRUN_API int32_t KESTRUN_CALL satDllFinaliza(const char* folder);
/* The SAT layer's version for key "VERSAO" (any case), else an empty reply; result 0. */
KESTRUN_API int32_t KESTRUN_CALL satDllInfo(const char* folder, const char* key);
/* The unit's operating status as KEY=value fields. */
KESTRUN_API int32_t KESTRUN_CALL satDllConsultarStatus(const char* folder);
/* Asks whether the unit is there; "OK:" + the call's log lines. */
KESTRUN_API int32_t KESTRUN_CALL satDllConsultarSAT(const char* folder);
/* Activates the unit for a CNPJ and state code; "OK:" + the call's log lines. */
KESTRUN_API int32_t KESTRUN_CALL satDllAtivarSAT(const char* folder, const char* cnpj,
                                                 const char* ufCode);
/* Associates the application signature; "OK:" + the call's log lines. */
KESTRUN_API int32_t KESTRUN_CALL satDllAssociarAss(const char* folder, const char* cnpjValue,
                                                   const char* signature);
/* Sends the network settings (codes 19 to 26); "OK:" + the call's log lines. */
KESTRUN_API int32_t KESTRUN_CALL satDllConfigurarRede(const char* folder);

/* ---- receipt printer -----------------------------------------------------------------
 * Replies "OK:" (result 0) or "ERRO: " + message (result -1). The four extract exports are
 * not available in this version: each replies "ERRO: Função não disponível nesta versão".
 * Printing operations before impDllConfigura fail; they leave the printer active. */

/* Chooses the printer kind (low byte: 1 and 10 Bematech, 2, 3, 5 and 8 Epson, 4 Daruma,
 * 6 Diebold, 7 Elgin VOX; others keep the model) and its port: "TCP:host:port",
 * "COMn[:baud]" / "/dev/tty...[:baud]", or a device or plain file path. */
KESTRUN_API int32_t KESTRUN_CALL impDllConfigura(const char* folder, int32_t printerKind,
                                                 const char* portSettings);
/* The printer layer's version for key "VERSAO" (any case), else an empty reply; result 0. */
KESTRUN_API int32_t KESTRUN_CALL impDllInfo(const char* folder, const char* key);
/* Reserved for printing a sale's receipt from its XML. */
KESTRUN_API int32_t KESTRUN_CALL impDllExtratoVenda(const char* folder, const char* documentKind,
                                                    const char* xml);
/* Reserved for a sale's receipt as PDF. */
KESTRUN_API int32_t KESTRUN_CALL impDllPdfExtratoVenda(const char* folder,
                                                       const char* documentKind,
                                                       const char* xml, const char* unused);
/* Reserved for printing a cancellation's receipt. */
KESTRUN_API int32_t KESTRUN_CALL impDllExtratoCance(const char* folder, const char* documentKind,
                                                    const char* saleXml,
                                                    const char* cancellationXml);
/* Reserved for a cancellation's receipt as PDF. */
KESTRUN_API int32_t KESTRUN_CALL impDllPdfExtratoCance(const char* folder,
                                                       const char* documentKind,
                                                       const char* saleXml,
                                                       const char* cancellationXml,
                                                       const char* unused);
/* Prints one line (Windows-1252; a line with control bytes is sent as it is). */
KESTRUN_API int32_t KESTRUN_CALL impDllImprimirLinha(const char* folder, const char* line);
/* Feeds the number of lines in lineCount (1 when it is not a number). */
KESTRUN_API int32_t KESTRUN_CALL impDllPularLinhas(const char* folder, const char* lineCount);
/* Cuts the paper (partial cut). */
KESTRUN_API int32_t KESTRUN_CALL impDllCortarPapel(const char* folder);
/* Replies "OK:" + the QR-code command for brand "DARUMA", "ELGIN" or "BEMATECH" (exact case;
 * nothing after "OK:" for any other); prints nothing. */
KESTRUN_API int32_t KESTRUN_CALL impDllGeraQrCode(const char* folder, const char* content,
                                                  const char* brand);
/* Opens the drawer through the printer, then releases the printer (also after an error). */
KESTRUN_API int32_t KESTRUN_CALL impDllAbrirGaveta(const char* folder);
/* Releases the printer when it is active. */
KESTRUN_API int32_t KESTRUN_CALL impDllFinaliza(const char* folder);

/* ---- NF-e ----------------------------------------------------------------------------
 * Not available in this version: replies "ERRO: Função não disponível nesta versão" and
 * returns -1. */

/* Reserved for converting an NF-e in text layout to XML. */
KESTRUN_API int32_t KESTRUN_CALL nfeDllConvTXTXML(const char* folder, const char* txtPath,
                                                  const char* xmlFolder,
                                                  const char* xmlFileName);

#ifdef __cplusplus
}
#endif

#endif /* KESTRUN_H */
