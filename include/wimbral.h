/* Wimbral, the process-presence library (Wimbral.dll on Windows, libwimbral.so elsewhere).
 * A plain C99 header. */
#ifndef WIMBRAL_H
#define WIMBRAL_H

#include <stdint.h>

/* WIMBRAL_BUILDING is defined only while the library itself is compiled. */
#if defined(_WIN32)
#if defined(WIMBRAL_BUILDING)
#define WIMBRAL_API __declspec(dllexport)
#else
#define WIMBRAL_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define WIMBRAL_API __attribute__((visibility("default")))
#else
#define WIMBRAL_API
#endif

/* stdcall on 32-bit Windows, the platform's default convention elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define WIMBRAL_CALL __stdcall
#else
#define WIMBRAL_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when a running process's executable file name equals exeName (a zero-terminated
 * Windows-1252 file name without folder, compared without regard to case), else 0; 0 also
 * for a null or empty name, a name with a folder, and on any failure. */
WIMBRAL_API int32_t WIMBRAL_CALL IsExeRunning(const char* exeName);

#ifdef __cplusplus
}
#endif

#endif /* WIMBRAL_H */
