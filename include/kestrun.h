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
 * Except satDllFinaliza and satDllInfo, these are not available in this version: each
 * replies "ERRO: Função não disponível nesta versão" and returns -1. */

/* Reserved for setting one configuration value by its code. */
KESTRUN_API int32_t KESTRUN_CALL satDllConfigura(const char* folder, int32_t code,
                                                 const char* value);
/* Reserved for starting the SAT unit. */
KESTRUN_API int32_t KESTRUN_CALL satDllInicializa(const char* folder);
/* Reserved for opening a sale. */
KESTRUN_API int32_t KESTRUN_CALL satDllAbreVenda(const char* folder);
/* Reserved for the sale's recipient. */
KESTRUN_API int32_t KESTRUN_CALL satDllDestinatario(const char* folder, const char* parameters);
/* Reserved for the sale's delivery address. */
KESTRUN_API int32_t KESTRUN_CALL satDllEndEntrega(const char* folder, const char* parameters);
/* Reserved for adding an item to the sale. */
KESTRUN_API int32_t KESTRUN_CALL satDllVendeItem(const char* folder, const char* parameters);
/* Reserved for the sale's total. */
KESTRUN_API int32_t KESTRUN_CALL satDllTotaliza(const char* folder, const char* value);
/* Reserved for a payment of the sale. */
KESTRUN_API int32_t KESTRUN_CALL satDllPagamento(const char* folder, const char* parameters);
/* Reserved for closing the sale with its additional information. */
KESTRUN_API int32_t KESTRUN_CALL satDllFechaVenda(const char* folder,
                                                  const char* additionalInformation);
/* Reserved for sending the sale to the SAT unit. */
KESTRUN_API int32_t KESTRUN_CALL satDllEnviaVenda(const char* folder);
/* Reserved for cancelling a sale given its XML. */
KESTRUN_API int32_t KESTRUN_CALL satDllCancelaVenda(const char* folder, const char* saleXml);
/* Releases the SAT session: nothing to release yet; an empty reply, result 0. */
KESTRUN_API int32_t KESTRUN_CALL satDllFinaliza(const char* folder);
/* The SAT layer's version for key "VERSAO" (any case), else an empty reply; result 0. */
KESTRUN_API int32_t KESTRUN_CALL satDllInfo(const char* folder, const char* key);
/* Reserved for the SAT unit's operating status. */
KESTRUN_API int32_t KESTRUN_CALL satDllConsultarStatus(const char* folder);
/* Reserved for querying the SAT unit. */
KESTRUN_API int32_t KESTRUN_CALL satDllConsultarSAT(const char* folder);
/* Reserved for activating the SAT unit for a CNPJ and state code. */
KESTRUN_API int32_t KESTRUN_CALL satDllAtivarSAT(const char* folder, const char* cnpj,
                                                 const char* ufCode);
/* Reserved for associating a signature with a CNPJ. */
KESTRUN_API int32_t KESTRUN_CALL satDllAssociarAss(const char* folder, const char* cnpjValue,
                                                   const char* signature);
/* Reserved for the SAT unit's network settings. */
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
