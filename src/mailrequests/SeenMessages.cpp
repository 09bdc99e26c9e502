#include "mailrequests/SeenMessages.h"

#include "mailrequests/MailCodec.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

SeenMessages::SeenMessages(const QString& folder, const QString& server, const QString& account)
{
    // Server names ignore case; accounts may not.
    const QByteArray key = server.trimmed().toLower().toUtf8() + '\n' + account.toUtf8();
    m_path =
        QDir(folder).filePath(QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex())
                              + QStringLiteral(".seen"));
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly)) return;
    // A damaged file costs at most a second look at some messages.
    while (!f.atEnd() && m_seen.size() < MaxIds) {
        const QByteArray uid = f.readLine(128).trimmed();
        if (MailCodec::IsValidUniqueId(uid)) m_seen.insert(uid);
    }
}

void SeenMessages::add(const QByteArray& uid)
{
    if (m_seen.size() >= MaxIds || m_seen.contains(uid)) return;
    m_seen.insert(uid);
    m_changed = true;
}

void SeenMessages::remove(const QByteArray& uid)
{
    if (m_seen.remove(uid)) m_changed = true;
}

bool SeenMessages::save(const QList<QByteArray>& listedNow)
{
    QList<QByteArray> keep;
    QSet<QByteArray> kept;
    for (const QByteArray& uid : listedNow) {
        if (kept.size() < MaxIds && m_seen.contains(uid) && !kept.contains(uid)) {
            keep << uid;
            kept.insert(uid);
        }
    }
    // What the server no longer lists is gone for good.
    if (kept.size() != m_seen.size()) m_changed = true;
    m_seen = std::move(kept);
    if (!m_changed) return true;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    for (const QByteArray& uid : keep) f.write(uid + '\n');
    if (!f.commit()) return false;
    m_changed = false;
    return true;
}
