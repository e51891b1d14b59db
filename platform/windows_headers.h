// The Windows headers, without the min/max macros (they break std::min/std::max) and the
// rarely used parts; winsock2.h may follow.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
