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

// A lock the analysis knows about, taken once by a thread: taking it again
// while holding it is a fault (the analysis reports it in the Clang build; it
// deadlocks at run time). The program's locks are of this kind unless code
// must take one again while holding it (RecursiveMutex).
class CAPABILITY("mutex") Mutex
{
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
    std::mutex m_mutex;
};

// A lock a thread that holds it may take again. Used only where that
// happens, each use saying where: the settings store (a write looks up the
// key's spellings under the lock it holds), the identity lock (what runs
// under it reads the identity again) and the locked object lists (an object
// leaves its list, or a list operation is called, while a walk holds it).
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

// Holds a lock for its scope; may be released early with unlock() and taken
// again with lock() (so a condition variable can wait on it).
template <typename M>
class SCOPED_CAPABILITY ScopedLock
{
public:
    explicit ScopedLock(M& mutex) ACQUIRE(mutex)
        : m_mutex(&mutex)
    {
        m_mutex->lock();
    }
    ScopedLock(ScopedLock&& other) = delete;
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    ~ScopedLock() RELEASE()
    {
        if (m_owns) m_mutex->unlock();
    }
    void lock() ACQUIRE()
    {
        m_mutex->lock();
        m_owns = true;
    }
    void unlock() RELEASE()
    {
        m_mutex->unlock();
        m_owns = false;
    }

private:
    M* m_mutex;
    bool m_owns = true;
};

using MutexLock = ScopedLock<Mutex>;
using RecursiveLock = ScopedLock<RecursiveMutex>;
