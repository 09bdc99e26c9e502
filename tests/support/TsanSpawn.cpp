// Linked into every test of the ThreadSanitizer build only (see
// cmake/ParlinoTest.cmake): QProcess as ThreadSanitizer can follow it.
//
// QProcess starts a program with clone(CLONE_VM | CLONE_VFORK): the child
// runs on the parent's memory until it execs. GCC 12's ThreadSanitizer
// intercepts clone() and does its fork bookkeeping in that child too, that is
// on the parent's own thread state. Afterwards the thread that started the
// program has its locks unseen when it was the only thread (a test that
// starts Xvfb and then hands data to a worker under a lock is reported racing
// where it does not), and is not watched at all when other threads ran (its
// races go unreported). Clang 14's runtime, which leaves clone() alone, missed
// such a race as well.
//
// This clone() is found before the runtime's. A vfork-style clone becomes a
// real fork(), which ThreadSanitizer follows, with the child running the same
// function; the pid file descriptor asked for with CLONE_PIDFD is opened for
// the new process. Every other clone goes to the C library unchanged.
#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list ap;
    va_start(ap, arg);
    pid_t* parentTid = va_arg(ap, pid_t*);
    void* tls = va_arg(ap, void*);
    pid_t* childTid = va_arg(ap, pid_t*);
    va_end(ap);

    constexpr int vforkLike = CLONE_VM | CLONE_VFORK;
    constexpr int exitSignalMask = 0xff;
    if ((flags & vforkLike) != vforkLike || (flags & ~(vforkLike | CLONE_PIDFD | exitSignalMask)) != 0
        || (flags & exitSignalMask) != SIGCHLD) {
        using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
        static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
        return next(fn, stack, flags, arg, parentTid, tls, childTid);
    }
    const pid_t pid = fork();
    if (pid == 0) _exit(fn(arg));
    if (pid < 0) return -1;
    if (flags & CLONE_PIDFD) {
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        *reinterpret_cast<int*>(parentTid) = fd;
    }
    return pid;
}
