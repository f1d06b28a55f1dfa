// Critical sections: a recursive pthread mutex built inside the section's opaque storage.
#include <oru_platform/win32.h>

#include <new>
#include <pthread.h>

namespace {
// The mutex lives in the caller's own bytes, so a pthread_mutex_t larger than the 64 opaque bytes
// would overrun the section; such a target fails to build instead.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::opaque), "the mutex must fit the section");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION), "the section must align the mutex");

// Valid only between InitializeCriticalSection and DeleteCriticalSection, while a mutex object
// exists in the bytes.
pthread_mutex_t* MutexOf(CRITICAL_SECTION* section) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(section->opaque));
}
} // namespace

void InitializeCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // A default mutex need not let its owner lock it again; the recursive type does, and each
    // Enter then needs its own Leave.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    auto* mutex = new (section->opaque) pthread_mutex_t;
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_lock(MutexOf(section));
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_unlock(MutexOf(section));
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_destroy(MutexOf(section));
}
