// Calling convention of every interface method: __stdcall on 32-bit Windows, the default elsewhere.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define ORU_CALL __stdcall
#else
#define ORU_CALL
#endif
