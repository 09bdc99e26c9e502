#pragma once

#include <QDateTime>
#include <QString>

class QFile;

#include <functional>
#include <map>
#include <optional>
#include <vector>

// Where the conversations of the log files begin, found by reading the
// files themselves: no second store. Logs are only ever appended to, so a
// file is read on from where the last reading ended; one that shrank or was
// replaced is read again from its start.
//
// Bounds: a file's index keeps its newest MaxConversations conversations
// (older ones are taken together into the first), and a folder's its newest
// MaxFiles logs, so a planted log (a peer can put header lines into one with
// a text of many lines) costs no more than that.

struct LogConversation {
    qint64 offset = 0;  // where its header line starts
    // The time its header names; none for a damaged header or a log that
    // does not start with one.
    std::optional<QDateTime> begins;
    bool groupRun = false;  // "******Log begins on: "
};

class LogFileIndex
{
public:
    static constexpr int MaxConversations = 10000;
    static constexpr qint64 ChunkBytes = 1 << 20;

    LogFileIndex() = default;
    explicit LogFileIndex(QString path);

    // Reads what the file gained since the last call; stops early between
    // pieces (what was read counts) when cancelled turns true. False when it
    // cannot be read (the index is then empty).
    bool update(const std::function<bool()>& cancelled = {});

    const QString& path() const { return m_path; }
    // The bytes read so far: every search and every view of the file stops there.
    qint64 size() const { return m_read; }
    const std::vector<LogConversation>& conversations() const { return m_conversations; }
    // The conversation that holds the byte at offset, or -1 when there is none.
    int conversationAt(qint64 offset) const;
    // Where conversation i ends: the next one's header, or the end read so far.
    qint64 conversationEnd(int i) const;

private:
    void reset();
    // The bytes noted at the ends of what was read are still there.
    bool sameFile(QFile& file) const;
    void noteEnds(QFile& file);
    void lineComplete();
    void addConversation(qint64 offset, std::optional<QDateTime> begins, bool groupRun);

    QString m_path;
    qint64 m_read = 0;
    // The file that was read, so a new one at that path is read anew: its
    // device and inode (which a new file may get again), and the bytes at
    // the start and at the end of what was read.
    quint64 m_device = 0, m_inode = 0;
    QByteArray m_firstBytes, m_lastBytes;
    std::vector<LogConversation> m_conversations;
    // The line read last, so far: where it starts and its first bytes (as
    // many as a header has), and whether it was already taken as a header.
    qint64 m_lineStart = 0;
    QByteArray m_lineHead;
    bool m_lineTooLong = false;
    bool m_lineTaken = false;
};

// One log file as the history lists it.
struct LogFileSummary {
    QString stem;  // the file name without ".txt": the log name
    QString path;
    QDateTime modified;
    std::vector<LogConversation> conversations;
};

// The logs of a folder: every "*.txt" that is a plain file.
class LogFolderIndex
{
public:
    static constexpr int MaxFiles = 20000;
    static constexpr int MaxStemChars = 300;

    explicit LogFolderIndex(QString folder);

    // Lists the folder anew and reads what each log gained; stops early
    // (what was read is kept) when cancelled turns true.
    void refresh(const std::function<bool()>& cancelled = {});
    // The logs, the one changed last first.
    std::vector<LogFileSummary> summaries() const;
    // The stems, the one changed last first.
    std::vector<QString> stemsNewestFirst() const;
    // The index of one log, or null.
    LogFileIndex* file(const QString& stem);
    const QString& folder() const { return m_folder; }

private:
    struct Entry {
        LogFileIndex index;
        QDateTime modified;
    };
    QString m_folder;
    std::map<QString, Entry> m_files;
};
