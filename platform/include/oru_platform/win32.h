// The Windows calls the module makes, for Linux: same names, same contracts.
// Only compiled and included on non-Windows targets.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#error "the Linux layer of the Windows calls is not used on Windows"
#endif

#define ORU_PLATFORM_API extern "C"

// A test executable may define these to watch and fail process-heap allocations of every copy of this
// layer in the process (host and module). The shipped library never defines them.
extern "C" __attribute__((weak, visibility("default"))) int oruTestHeapAllocHook(std::size_t bytes);
extern "C" __attribute__((weak, visibility("default"))) void oruTestHeapTrackHook(void* block, int delta);

using BOOL = int;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using WORD = std::uint16_t;
using WCHAR = char16_t;
using LPCWSTR = const WCHAR*;
using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using LPVOID = void*;
using SIZE_T = std::size_t;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define WINAPI

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004u;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr DWORD FILE_NAME_NORMALIZED = 0x0u;
constexpr DWORD VOLUME_NAME_DOS = 0x0u;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;

constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008u;

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

struct TIME_ZONE_INFORMATION {
    LONG Bias;
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
};

// A critical section is recursive for its owning thread, as on Windows.
struct CRITICAL_SECTION {
    alignas(16) unsigned char opaque[64];
};

// Errors: per thread.
ORU_PLATFORM_API DWORD GetLastError();
ORU_PLATFORM_API void SetLastError(DWORD error);

// Files. Paths are UTF-16, opened as UTF-8; a backslash is a folder separator. A folder is opened only with
// FILE_FLAG_BACKUP_SEMANTICS, as on Windows.
ORU_PLATFORM_API HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                                    DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
ORU_PLATFORM_API DWORD GetFileSize(HANDLE file, DWORD* fileSizeHigh);
ORU_PLATFORM_API BOOL ReadFile(HANDLE file, void* buffer, DWORD numberOfBytesToRead, DWORD* numberOfBytesRead,
                               void* overlapped);
ORU_PLATFORM_API BOOL CloseHandle(HANDLE object);
// The path of the file a handle has open, every link resolved: what the name it was opened with leads to now, when
// that is still the same file (else ERROR_PATH_NOT_FOUND). The length without the terminating zero; when size is too
// small, the size the path needs with it. Only FILE_NAME_NORMALIZED | VOLUME_NAME_DOS.
ORU_PLATFORM_API DWORD GetFinalPathNameByHandleW(HANDLE file, WCHAR* filePath, DWORD size, DWORD flags);

// Process heap: the C library's malloc and free, so host and module may free each other's blocks.
ORU_PLATFORM_API HANDLE GetProcessHeap();
ORU_PLATFORM_API LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
ORU_PLATFORM_API BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);

// Critical sections.
ORU_PLATFORM_API void InitializeCriticalSection(CRITICAL_SECTION* section);
ORU_PLATFORM_API void EnterCriticalSection(CRITICAL_SECTION* section);
ORU_PLATFORM_API void LeaveCriticalSection(CRITICAL_SECTION* section);
ORU_PLATFORM_API void DeleteCriticalSection(CRITICAL_SECTION* section);

// Interlocked operations and scheduling.
ORU_PLATFORM_API LONG InterlockedExchange(LONG volatile* target, LONG value);
ORU_PLATFORM_API LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);
ORU_PLATFORM_API LONG InterlockedIncrement(LONG volatile* target);
ORU_PLATFORM_API LONG InterlockedDecrement(LONG volatile* target);
ORU_PLATFORM_API void Sleep(DWORD milliseconds);
ORU_PLATFORM_API BOOL DisableThreadLibraryCalls(HMODULE module);

// Time.
ORU_PLATFORM_API void GetSystemTimeAsFileTime(FILETIME* systemTimeAsFileTime);
ORU_PLATFORM_API BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
ORU_PLATFORM_API BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
// The zone of TZ or /etc/localtime as the C library finds it (zone_cache.h), told from its POSIX rule as Windows
// tells a zone (zone_information.h): TIME_ZONE_ID_UNKNOWN without daylight saving, else STANDARD or DAYLIGHT for
// the present instant. Rules with no lasting day-in-month form (Julian days, change times outside 00:00 to 24:00)
// are given in that form for the current year; a zone whose change falls outside the year is given fixed at the
// offset in force.
ORU_PLATFORM_API DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* timeZoneInformation);
