// The Windows API as the module sees it: the real one on Windows, our own layer elsewhere.
#pragma once

#if defined(_WIN32)
#include <oru/windows_api.h>
#else
#include <oru_platform/win32.h>
#endif
