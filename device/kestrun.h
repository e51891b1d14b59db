/* Kestrun, the device library (C++ declarations; C callers load it with dlopen): its flat exports as the point of sale sees them. Texts are
 * zero-terminated Windows-1252 strings; a null pointer reads as an empty text. Every
 * export returns 0 on success and -1 on failure; all but the two model selections leave
 * their reply in <folder>FISCMD.RET. */
#ifndef KESTRUN_H
#define KESTRUN_H

#include <stdint.h>

#include "platform/platform.h"

/* Every declaration below carries this marker, so changing it changes the visibility of the whole
   export set at once. */
#define KESTRUN_API ORL_EXPORT

/* largeDescription and couponMania are read as true for any nonzero byte. The timeout and the two
   decimal counts reach the library unchanged. */
KESTRUN_API int32_t ORL_STDCALL ecfDllDefineIMP(const char* modelName, const char* port,
                                                int32_t timeOut, int32_t quantityDecimals,
                                                int32_t priceDecimals, uint8_t largeDescription,
                                                uint8_t couponMania);
/* A drawer must be defined here before any GAV command. Without it, those commands answer "Gaveta
   não definida". */
KESTRUN_API int32_t ORL_STDCALL ecfDllDefineGAV(const char* modelName, const char* port,
                                                const char* openCommand);
/* The command is a text such as "ECF.NumCupom", "ECF.CancelaItemVendido(3)" or "ECF.TimeOut := 5".
   Object names are case-sensitive, and the reply starts with "OK: " or "ERRO: ". */
KESTRUN_API int32_t ORL_STDCALL ecfDllComando(const char* folder, const char* command);

/* The integer code is passed through as given. The value text is converted like every other text. */
KESTRUN_API int32_t ORL_STDCALL satDllConfigura(const char* folder, int32_t code, const char* value);
KESTRUN_API int32_t ORL_STDCALL satDllInicializa(const char* folder);
KESTRUN_API int32_t ORL_STDCALL satDllAbreVenda(const char* folder);
KESTRUN_API int32_t ORL_STDCALL satDllDestinatario(const char* folder, const char* parameters);
KESTRUN_API int32_t ORL_STDCALL satDllEndEntrega(const char* folder, const char* parameters);
KESTRUN_API int32_t ORL_STDCALL satDllVendeItem(const char* folder, const char* parameters);
KESTRUN_API int32_t ORL_STDCALL satDllTotaliza(const char* folder, const char* value);
KESTRUN_API int32_t ORL_STDCALL satDllPagamento(const char* folder, const char* parameters);
KESTRUN_API int32_t ORL_STDCALL satDllFechaVenda(const char* folder, const char* additionalInformation);
KESTRUN_API int32_t ORL_STDCALL satDllEnviaVenda(const char* folder);
KESTRUN_API int32_t ORL_STDCALL satDllCancelaVenda(const char* folder, const char* saleXml);
/* In this library satDllFinaliza returns 0 even when finalizing fails. */
KESTRUN_API int32_t ORL_STDCALL satDllFinaliza(const char* folder);
/* satDllInfo returns 0 whatever the lookup does. */
KESTRUN_API int32_t ORL_STDCALL satDllInfo(const char* folder, const char* key);
KESTRUN_API int32_t ORL_STDCALL satDllConsultarStatus(const char* folder);
KESTRUN_API int32_t ORL_STDCALL satDllConsultarSAT(const char* folder);
KESTRUN_API int32_t ORL_STDCALL satDllAtivarSAT(const char* folder, const char* cnpj, const char* ufCode);
KESTRUN_API int32_t ORL_STDCALL satDllAssociarAss(const char* folder, const char* cnpjValue,
                                                  const char* signature);
KESTRUN_API int32_t ORL_STDCALL satDllConfigurarRede(const char* folder);

KESTRUN_API int32_t ORL_STDCALL impDllConfigura(const char* folder, int32_t printerKind,
                                                const char* portSettings);
/* impDllInfo likewise always returns 0. */
KESTRUN_API int32_t ORL_STDCALL impDllInfo(const char* folder, const char* key);
KESTRUN_API int32_t ORL_STDCALL impDllExtratoVenda(const char* folder, const char* documentKind,
                                                   const char* xml);
/* The last parameter is accepted and ignored. */
KESTRUN_API int32_t ORL_STDCALL impDllPdfExtratoVenda(const char* folder, const char* documentKind,
                                                      const char* xml, const char* unused);
KESTRUN_API int32_t ORL_STDCALL impDllExtratoCance(const char* folder, const char* documentKind,
                                                   const char* saleXml, const char* cancellationXml);
/* As with impDllPdfExtratoVenda, the final parameter is accepted and ignored. */
KESTRUN_API int32_t ORL_STDCALL impDllPdfExtratoCance(const char* folder, const char* documentKind,
                                                      const char* saleXml,
                                                      const char* cancellationXml,
                                                      const char* unused);
/* The line's bytes reach the printer layer exactly as given, without the Windows-1252 conversion
   that the other texts get. */
KESTRUN_API int32_t ORL_STDCALL impDllImprimirLinha(const char* folder, const char* line);
KESTRUN_API int32_t ORL_STDCALL impDllPularLinhas(const char* folder, const char* lineCount);
KESTRUN_API int32_t ORL_STDCALL impDllCortarPapel(const char* folder);
/* content is passed as raw bytes, while brand is converted like the other texts. */
KESTRUN_API int32_t ORL_STDCALL impDllGeraQrCode(const char* folder, const char* content,
                                                 const char* brand);
KESTRUN_API int32_t ORL_STDCALL impDllAbrirGaveta(const char* folder);
KESTRUN_API int32_t ORL_STDCALL impDllFinaliza(const char* folder);

/* All four texts are converted from Windows-1252 before the conversion runs. */
KESTRUN_API int32_t ORL_STDCALL nfeDllConvTXTXML(const char* folder, const char* txtPath,
                                                 const char* xmlFolder, const char* xmlFileName);

#endif
