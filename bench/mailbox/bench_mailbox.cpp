// A mailbox check against a real Dovecot (POP3 without LAST, so the unique
// IDs and the seen list count) over a Maildir of N messages made here: nine
// in ten of 200 bytes, every tenth of 2,500 (too big to be a request). Two
// checks of the same mailbox, each timed, with the LIST and RETR commands it
// sent counted by a relay in front of the server. Loopback only (127.0.8.x),
// inside the caller's network namespace.
//
// Run: build/bin/bench_mailbox [messages]
#include "MailServers.h"
#include "RecordingProxy.h"
#include "TestSupport.h"

#include "base/net/LocalAddress.h"
#include "base/settings/SettingsKeys.h"
#include "mailrequests/CheckMailTask.h"
#include "mailrequests/MailHosts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

namespace {

const QString kLocal = QStringLiteral("127.0.8.1");
const QString kDovecot = QStringLiteral("127.0.8.2");
const char* const kProxy = "127.0.8.3";
constexpr quint16 kDovecotPort = 11110;

QByteArray mailOfSize(const QByteArray& subject, int size)
{
    QByteArray text = "Subject: " + subject + "\r\n\r\n";
    while (text.size() < size) text += QByteArray(std::min<qsizetype>(70, size - text.size() - 2), 'x') + "\r\n";
    text.truncate(size);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication qapp(argc, argv);
    const int messages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    TestApp t;
    t.app.localAddress().setListenAddress(QHostAddress(kLocal));
    t.app.localAddress().RefreshLocalAddress();
    t.settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.org"));
    t.settings().writeText(Keys::POP3Password, QStringLiteral("pw"));
    t.app.flags().mailboxAutoCheck = 0;

    MailRoot root;
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= messages; ++i)
        root.deliver(QStringLiteral("me"), mailOfSize("note " + QByteArray::number(i), i % 10 == 0 ? 2500 : 200), i);
    std::printf("Maildir of %d messages made in %.1f s\n", messages, clock.elapsed() / 1000.0);
    DovecotTestServer dovecot;
    QString why;
    if (!dovecot.start({kDovecot, kDovecotPort, false, {{QStringLiteral("me"), QStringLiteral("pw")}}}, root, &why)) {
        std::fprintf(stderr, "bench_mailbox: %s\n", qPrintable(why));
        return 1;
    }
    RecordingProxy proxy(kProxy, kDovecot.toLatin1().constData(), kDovecotPort);
    const QString server = QStringLiteral("%1:%2").arg(QString::fromLatin1(kProxy)).arg(proxy.port());
    t.settings().writeText(Keys::POP3ServerName, server);
    const QString mailFolder = t.dir.filePath(QStringLiteral("mail"));
    // The server speaks no TLS; the user agreed to that.
    MailHostMemory(mailFolder)
        .remember(MailHostMemory::Protocol::Pop3, MailHostMemory::Fact::ClearAllowed, QString::fromLatin1(kProxy));
    const MailboxContext context{
        t.app.identity(), t.app.flags(), t.app.notices(), t.app.localAddress(), t.app.connections(), mailFolder, 60};

    for (int round = 1; round <= 2; ++round) {
        clock.restart();
        CCheckMailTask task(context, false);
        task.Start();
        while (!task.IsDone()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const double seconds = clock.elapsed() / 1000.0;
        // The relay has seen the QUIT by the time the check is done, or very soon after.
        for (int i = 0; i < 100 && (proxy.sessions().size() < round || !proxy.sessions().last().endsWith("QUIT\r\n"));
             ++i)
            QThread::msleep(10);
        const QByteArray sent = proxy.sessions().value(round - 1);
        std::printf("check %d: %.2f s, %lld LIST, %lld RETR, %lld bytes sent\n", round, seconds,
                    static_cast<long long>(sent.count("LIST ")), static_cast<long long>(sent.count("RETR ")),
                    static_cast<long long>(sent.size()));
    }
    return 0;
}
