#include "mailrequests/MailHosts.h"

#include "base/files/Folders.h"
#include "base/text/Strings.h"
#include "base/threads/ThreadSafety.h"
#include "base/ui/MessageBox.h"
#include "base/ui/Notices.h"
#include "mailrequests/MailTexts.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

// The poller, a manual check and any number of mail requests may learn about
// a host at once; each change is one read and one write of the whole file.
Mutex& fileLock()
{
    static Mutex lock;
    return lock;
}

constexpr qint64 kMaxLine = 300;

QByteArray factLine(MailHostMemory::Protocol protocol, MailHostMemory::Fact fact, const QString& host)
{
    return QByteArray(protocol == MailHostMemory::Protocol::Pop3 ? "pop3" : "smtp") + ' '
           + (fact == MailHostMemory::Fact::OfferedTls ? "tls" : "clear") + ' ' + host.trimmed().toLower().toUtf8();
}

QByteArrayList readLines(const QString& path)
{
    QByteArrayList lines;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return lines;
    while (!f.atEnd() && lines.size() < MailHostMemory::MaxEntries) {
        QByteArray l = f.readLine(kMaxLine);
        if (!l.endsWith('\n')) {
            // Longer than any line written: the rest of it is passed over.
            while (!f.atEnd() && !l.endsWith('\n')) l = f.readLine(kMaxLine);
            continue;
        }
        l.chop(1);
        const QByteArrayList parts = l.split(' ');
        const bool ok = parts.size() >= 3 && (parts[0] == "pop3" || parts[0] == "smtp")
                        && (parts[1] == "tls" || parts[1] == "clear")
                        && l.size() > parts[0].size() + parts[1].size() + 2;
        if (ok) lines << l;
    }
    return lines;
}

}  // namespace

QString MailDataFolder(const QString& configured)
{
    return configured.isEmpty() ? QDir(AppFolders::dataFolder()).filePath(QStringLiteral("Mailbox")) : configured;
}

MailHostMemory::MailHostMemory(const QString& folder)
    : m_path(QDir(folder).filePath(QStringLiteral("hosts")))
{
}

bool MailHostMemory::knows(Protocol protocol, Fact fact, const QString& host) const
{
    MutexLock g(fileLock());
    return readLines(m_path).contains(factLine(protocol, fact, host));
}

bool MailHostMemory::remember(Protocol protocol, Fact fact, const QString& host)
{
    MutexLock g(fileLock());
    QByteArrayList lines = readLines(m_path);
    const QByteArray line = factLine(protocol, fact, host);
    if (lines.contains(line)) return true;
    if (lines.size() >= MaxEntries) {
        // A host's offer of encryption is the fact worth keeping longest.
        const auto clear =
            std::find_if(lines.begin(), lines.end(), [](const QByteArray& l) { return l.contains(" clear "); });
        lines.erase(clear != lines.end() ? clear : lines.begin());
    }
    lines << line;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    for (const QByteArray& l : lines) f.write(l + '\n');
    return f.commit();
}

MailHostMemory::InClear MailHostMemory::passwordInClear(Protocol protocol, const QString& host, bool requireTls,
                                                        const std::function<bool()>& ask)
{
    // Offered once, missing now: someone on the way may have taken it out.
    if (knows(protocol, Fact::OfferedTls, host)) return InClear::OfferedBefore;
    if (requireTls) return InClear::Required;
    if (knows(protocol, Fact::ClearAllowed, host)) return InClear::Allowed;
    if (!ask()) return InClear::Declined;
    remember(protocol, Fact::ClearAllowed, host);
    return InClear::Allowed;
}

bool AskSendInClear(NoticeService& notices, const QString& host)
{
    return notices.ShowNotice(nullptr, MailText::SendInClearQuestion.arg(host), Text::Parlino,
                              Mb::YesNo | Mb::IconQuestion)
           == IDYES;
}
