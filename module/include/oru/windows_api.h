// <windows.h> as the framework's headers, the module, the reference host and the tools include it on Windows:
// without the rarely used parts, and without the min and max macros that would break std::min and std::max.
// Elsewhere it is empty.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
