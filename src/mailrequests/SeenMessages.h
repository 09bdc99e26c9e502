#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

// The unique IDs (UIDL) of the messages a mailbox check has already looked
// at, for servers that do not know LAST: one file per server and account in
// the per-user data folder, one ID a line. A later check passes over them.
//
// It keeps every ID the server still lists and forgets the rest, so a check
// of an unchanged mailbox fetches and lists nothing. Bounded: an ID is at
// most 70 bytes, and at most MaxIds are kept (as many as a UIDL list of the
// size a check reads can name); past that, later messages are looked at again.
class SeenMessages
{
public:
    static constexpr int MaxIds = 500000;

    // folder: where the files are (created when missing).
    SeenMessages(const QString& folder, const QString& server, const QString& account);

    bool contains(const QByteArray& uid) const { return m_seen.contains(uid); }
    void add(const QByteArray& uid);
    void remove(const QByteArray& uid);
    // Keeps what the server lists now (in its order, at most MaxIds) and
    // writes the file when that changed what it holds. False when it could
    // not be written.
    bool save(const QList<QByteArray>& listedNow);

    QString filePath() const { return m_path; }

private:
    QString m_path;
    QSet<QByteArray> m_seen;
    bool m_changed = false;
};
