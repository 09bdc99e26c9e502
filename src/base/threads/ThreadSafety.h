#pragma once

#include <mutex>

// Clang's thread-safety analysis (-Wthread-safety): the locked state of the
// program says which lock guards it, and the compiler checks every access in
// the Clang build. Other compilers see plain code.
#if defined(__clang__)
#define PARLINO_TSA(x) __attribute__((x))
#else
#define PARLINO_TSA(x)
#endif

#define CAPABILITY(x) PARLINO_TSA(capability(x))
#define SCOPED_CAPABILITY PARLINO_TSA(scoped_lockable)
#define GUARDED_BY(x) PARLINO_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) PARLINO_TSA(pt_guarded_by(x))
#define REQUIRES(...) PARLINO_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) PARLINO_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PARLINO_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) PARLINO_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) PARLINO_TSA(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) PARLINO_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS PARLINO_TSA(no_thread_safety_analysis)

// A recursive lock the analysis knows about. Every lock of the program is
// recursive: a thread that holds it may take it again.
class CAPABILITY("mutex") RecursiveMutex
{
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a RecursiveMutex for its scope; may be released early with unlock().
class SCOPED_CAPABILITY RecursiveLock
{
public:
    explicit RecursiveLock(RecursiveMutex& mutex) ACQUIRE(mutex)
        : m_mutex(&mutex)
    {
        m_mutex->lock();
    }
    RecursiveLock(RecursiveLock&& other) = delete;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;
    ~RecursiveLock() RELEASE()
    {
        if (m_owns) m_mutex->unlock();
    }
    void unlock() RELEASE()
    {
        m_mutex->unlock();
        m_owns = false;
    }

private:
    RecursiveMutex* m_mutex;
    bool m_owns = true;
};
