// parlino-keyring: the program's keyring access in a process of its own, so
// that QtKeychain and the GLib, libsecret and gcrypt stack under it never load
// into the program, which asks for a few secrets at start and rarely after.
// It reads requests on stdin and answers each on stdout, one at a time (see
// base/KeyringWire.h), and ends when stdin closes: the program lets it go
// after a few idle seconds, at its exit, or by dying.
#include "base/keyring/KeyringWire.h"
#include "base/keyring/helper/KeychainJobs.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Within the program's own limit, so a slow keyring is answered as such
// before the program gives up on the helper.
constexpr int kJobLimitMs = 7500;

class Helper
{
public:
    // replies: open, unbuffered, so each reply is written whole before the
    // next request is read.
    explicit Helper(QFile& replies)
        : m_replies(replies)
        , m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { readRequests(); });
    }

private:
    void readRequests()
    {
        // No second request starts inside the event loop of the one running.
        m_notifier.setEnabled(false);
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            m_notifier.setEnabled(true);
            return;
        }
        if (n <= 0) return finish(0);  // the program let us go
        m_reader.append(QByteArray(buffer, n));
        for (;;) {
            KeyringWire::Request request;
            const auto state = m_reader.next(&request);
            if (state == KeyringWire::FrameReader::State::NeedMore) break;
            if (state != KeyringWire::FrameReader::State::Frame) {
                std::fputs("parlino-keyring: a request that is not one; ending\n", stderr);
                return finish(2);
            }
            const QByteArray reply = KeyringWire::encode(RunKeychainRequest(request, kJobLimitMs));
            if (m_replies.write(reply) != reply.size()) return finish(1);
        }
        m_notifier.setEnabled(true);
    }

    static void finish(int code) { QCoreApplication::exit(code); }

    QFile& m_replies;
    QSocketNotifier m_notifier;
    KeyringWire::FrameReader m_reader;
};

}  // namespace

int main(int argc, char** argv)
{
    // The replies keep stdout's pipe to themselves: anything a library prints
    // goes to stderr instead of into a frame.
    const int replyFd = ::dup(STDOUT_FILENO);
    if (replyFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
    // Should the program vanish while a job waits on the keyring, the helper
    // goes with it rather than at the job's limit.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::signal(SIGPIPE, SIG_IGN);  // a program gone mid-reply is a failed write

    QCoreApplication app(argc, argv);
    QFile replies;
    if (!replies.open(replyFd, QIODevice::WriteOnly | QIODevice::Unbuffered)) return 1;
    Helper helper(replies);
    return QCoreApplication::exec();
}
