/*
 * Remembers message IDs in one text file per mailbox: the constructor reads the file into a set,
 * the caller tests and changes the set, and save() trims it and writes it back.
 */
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

bool SeenMessages::save(const QList<QByteArray>& listedNow)
{
    QList<QByteArray> keep;
    for (const QByteArray& uid : listedNow) {
        if (m_seen.contains(uid)) keep << uid;
    }
    // The front is cut: of 5003 IDs the first three go.
    if (keep.size() > MaxIds) keep = keep.mid(keep.size() - MaxIds);
    m_seen = QSet<QByteArray>(keep.begin(), keep.end());
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // QSaveFile replaces the old file only in commit(), so a failed write leaves the earlier list
    // as it was.
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    for (const QByteArray& uid : keep) f.write(uid + '\n');
    return f.commit();
}
