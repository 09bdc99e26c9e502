#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

// The unique IDs (UIDL) of the messages a mailbox check has already looked
// at, for servers that do not know LAST: one file per server and account in
// the per-user data folder, one ID a line. A later check passes over them.
// Bounded: only IDs the server still lists are kept, at most MaxIds of them.
class SeenMessages
{
public:
    static constexpr int MaxIds = 5000;

    // folder: where the files are (created when missing).
    SeenMessages(const QString& folder, const QString& server, const QString& account);

    bool contains(const QByteArray& uid) const { return m_seen.contains(uid); }
    void add(const QByteArray& uid) { m_seen.insert(uid); }
    void remove(const QByteArray& uid) { m_seen.remove(uid); }
    // Keeps what the server lists now (in its order, the newest MaxIds) and
    // writes the file. False when it could not be written.
    bool save(const QList<QByteArray>& listedNow);

    QString filePath() const { return m_path; }

private:
    QString m_path;
    QSet<QByteArray> m_seen;
};
