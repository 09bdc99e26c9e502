#include "history/LogIndex.h"

#include "chat/ChatTexts.h"
#include "history/LogLines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace {

// Enough for a whole header line ("******Conversation begins on: MM/DD/YY at: HH:MM:SS").
constexpr qsizetype kHeadBytes = 64;

}  // namespace

// ---------------------------------------------------------------- one file

LogFileIndex::LogFileIndex(QString path)
    : m_path(std::move(path))
{
}

void LogFileIndex::reset()
{
    m_read = 0;
    m_firstBytes.clear();
    m_lastBytes.clear();
    m_conversations.clear();
    m_lineStart = 0;
    m_lineHead.clear();
    m_lineTooLong = false;
    m_lineTaken = false;
}

void LogFileIndex::addConversation(qint64 offset, std::optional<QDateTime> begins, bool groupRun)
{
    // The line taken for the start of a log without a header turned out to
    // be one, once the rest of it was written.
    if (!m_conversations.empty() && m_conversations.back().offset == offset) {
        m_conversations.back() = LogConversation{offset, std::move(begins), groupRun};
        return;
    }
    m_conversations.push_back(LogConversation{offset, std::move(begins), groupRun});
    if (m_conversations.size() <= size_t(MaxConversations)) return;
    // The oldest half goes into the first: it then reaches from the start of
    // the file to the first one kept.
    m_conversations.erase(m_conversations.begin() + 1, m_conversations.begin() + MaxConversations / 2);
}

void LogFileIndex::lineComplete()
{
    if (!m_lineTaken && IsLogHeader(m_lineHead)) {
        addConversation(m_lineStart, m_lineTooLong ? std::nullopt : LogHeaderTime(m_lineHead),
                        IsGroupLogHeader(m_lineHead));
    } else if (!m_lineTaken && m_conversations.empty()) {
        // A log that does not start with a header still has its lines.
        addConversation(0, std::nullopt, false);
    }
    m_lineHead.clear();
    m_lineTooLong = false;
    m_lineTaken = false;
}

bool LogFileIndex::update(const std::function<bool()>& cancelled)
{
    struct stat st {
    };
    const QByteArray native = QFile::encodeName(m_path);
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        reset();
        return false;
    }
    const qint64 size = st.st_size;
    if (quint64(st.st_dev) != m_device || quint64(st.st_ino) != m_inode || size < m_read) {
        reset();
        m_device = st.st_dev;
        m_inode = st.st_ino;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        reset();
        return false;
    }
    if (m_read > 0 && !sameFile(file)) reset();
    if (size == m_read) return true;
    if (!file.seek(m_read)) {
        reset();
        return false;
    }
    QByteArray buffer(ChunkBytes, Qt::Uninitialized);
    while (m_read < size && !(cancelled && cancelled())) {
        const qint64 got = file.read(buffer.data(), std::min<qint64>(ChunkBytes, size - m_read));
        if (got <= 0) break;
        const char* data = buffer.constData();
        qsizetype at = 0;
        while (at < got) {
            const void* nl = std::memchr(data + at, '\n', size_t(got - at));
            const qsizetype end = nl ? static_cast<const char*>(nl) - data : got;
            // Only a line's first bytes are kept: enough to know a header.
            const qsizetype room = kHeadBytes - m_lineHead.size();
            if (room > 0) {
                m_lineHead.append(data + at, std::min(room, end - at));
            } else if (end > at) {
                m_lineTooLong = true;
            }
            if (!nl) break;
            // The header's own CR goes with its line break.
            if (m_lineHead.endsWith('\r')) m_lineHead.chop(1);
            lineComplete();
            m_lineStart = m_read + end + 1;
            at = end + 1;
        }
        m_read += got;
    }
    noteEnds(file);
    // The last line has no line break after it: a header there (a log
    // whose conversation has just begun) counts now, and only once.
    if (m_read == size && !m_lineTaken && !m_lineHead.isEmpty()) {
        QByteArray head = m_lineHead;
        if (head.endsWith('\r')) head.chop(1);
        if (IsLogHeader(head)) {
            addConversation(m_lineStart, LogHeaderTime(head), IsGroupLogHeader(head));
            m_lineTaken = true;
        } else if (m_conversations.empty()) {
            addConversation(0, std::nullopt, false);
        }
    }
    return true;
}

bool LogFileIndex::sameFile(QFile& file) const
{
    auto bytesAt = [&file](qint64 offset, qsizetype n) { return file.seek(offset) ? file.read(n) : QByteArray(); };
    return bytesAt(0, m_firstBytes.size()) == m_firstBytes
           && bytesAt(m_read - m_lastBytes.size(), m_lastBytes.size()) == m_lastBytes;
}

void LogFileIndex::noteEnds(QFile& file)
{
    const qsizetype n = qsizetype(std::min<qint64>(kHeadBytes, m_read));
    if (m_firstBytes.size() < n && file.seek(0)) m_firstBytes = file.read(n);
    if (file.seek(m_read - n)) m_lastBytes = file.read(n);
}

int LogFileIndex::conversationAt(qint64 offset) const
{
    if (m_conversations.empty() || offset < 0 || offset >= m_read) return -1;
    auto after = std::upper_bound(m_conversations.begin(), m_conversations.end(), offset,
                                  [](qint64 o, const LogConversation& c) { return o < c.offset; });
    // Bytes before the first header belong to the first conversation.
    if (after == m_conversations.begin()) return 0;
    return int(after - m_conversations.begin()) - 1;
}

qint64 LogFileIndex::conversationEnd(int i) const
{
    if (i < 0 || size_t(i) + 1 >= m_conversations.size()) return m_read;
    return m_conversations[size_t(i) + 1].offset;
}

// ---------------------------------------------------------------- the folder

LogFolderIndex::LogFolderIndex(QString folder)
    : m_folder(std::move(folder))
{
}

void LogFolderIndex::refresh(const std::function<bool()>& cancelled)
{
    QDir dir(m_folder);
    // Links are followed (a log moved elsewhere and linked back is the
    // user's doing); devices and folders are not logs.
    const QFileInfoList found =
        dir.entryInfoList({QStringLiteral("*") + ChatText::LogExtension}, QDir::Files | QDir::Readable, QDir::Time);
    std::map<QString, Entry> kept;
    int taken = 0;
    for (const QFileInfo& info : found) {
        if (taken >= MaxFiles) break;
        if (!info.isFile()) continue;
        QString stem = info.fileName().chopped(ChatText::LogExtension.size());
        if (stem.isEmpty() || stem.size() > MaxStemChars) continue;
        ++taken;
        auto it = m_files.find(stem);
        Entry entry = it != m_files.end() ? std::move(it->second) : Entry{LogFileIndex(info.filePath()), {}};
        entry.modified = info.lastModified();
        kept.emplace(std::move(stem), std::move(entry));
    }
    m_files = std::move(kept);
    for (auto& [stem, entry] : m_files) {
        if (cancelled && cancelled()) return;
        entry.index.update(cancelled);
    }
}

std::vector<QString> LogFolderIndex::stemsNewestFirst() const
{
    std::vector<std::pair<QDateTime, QString>> order;
    order.reserve(m_files.size());
    for (const auto& [stem, entry] : m_files) order.emplace_back(entry.modified, stem);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<QString> out;
    out.reserve(order.size());
    for (auto& [modified, stem] : order) out.push_back(std::move(stem));
    return out;
}

std::vector<LogFileSummary> LogFolderIndex::summaries() const
{
    std::vector<LogFileSummary> out;
    out.reserve(m_files.size());
    for (const QString& stem : stemsNewestFirst()) {
        const Entry& e = m_files.at(stem);
        out.push_back(LogFileSummary{stem, e.index.path(), e.modified, e.index.conversations()});
    }
    return out;
}

LogFileIndex* LogFolderIndex::file(const QString& stem)
{
    auto it = m_files.find(stem);
    return it != m_files.end() ? &it->second.index : nullptr;
}
