// Any bytes as a log file. Each line reads back within its bound and shows
// no control character but the tab; the index of the log has its
// conversations in order, within the file and within their bound, and the
// same starts whether the log is read whole or in two steps as it grows; a
// conversation read around any line holds that line; the end of the last
// conversation has at most its 20 lines; a search finds nothing outside the
// file and keeps its bounds.
#include "history/ConversationReader.h"
#include "history/LogIndex.h"
#include "history/LogLines.h"
#include "history/LogSearch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

bool writeFile(const QString& path, QByteArrayView bytes, bool append)
{
    QFile f(path);
    return f.open(append ? QIODevice::Append : QIODevice::WriteOnly)
           && f.write(bytes.data(), bytes.size()) == bytes.size();
}

std::vector<qint64> starts(const LogFileIndex& index)
{
    std::vector<qint64> out;
    for (const LogConversation& c : index.conversations()) out.push_back(c.offset);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    for (QByteArrayView rest = bytes; !rest.isEmpty();) {
        const qsizetype nl = rest.indexOf('\n');
        const QByteArrayView line = nl < 0 ? rest : rest.first(nl);
        rest = nl < 0 ? QByteArrayView() : rest.sliced(nl + 1);
        const LogLine parsed = ParseLogLine(line, 50);
        check(parsed.text.size() <= 53 && parsed.name.size() <= 53);
        for (const QString& t : {parsed.text, parsed.name}) {
            for (QChar c : t) check(c.unicode() >= 0x20 || c == QLatin1Char('\t'));
        }
        if (const std::optional<QDateTime> t = LogHeaderTime(line)) check(t->isValid() && IsLogHeader(line));
    }

    const QString path = dir.filePath(QStringLiteral("log.txt"));
    check(writeFile(path, bytes, false));
    LogFileIndex whole(path);
    check(whole.update());
    check(whole.size() == qint64(size));
    const std::vector<qint64> wholeStarts = starts(whole);
    check(wholeStarts.size() <= size_t(LogFileIndex::MaxConversations));
    check(std::is_sorted(wholeStarts.begin(), wholeStarts.end())
          && std::adjacent_find(wholeStarts.begin(), wholeStarts.end()) == wholeStarts.end());
    for (size_t i = 0; i < wholeStarts.size(); ++i) {
        check(wholeStarts[i] >= 0 && wholeStarts[i] < qint64(size));
        check(whole.conversationAt(wholeStarts[i]) == int(i));
    }
    if (size > 0) check(!wholeStarts.empty() && wholeStarts.front() == 0);

    // Read in two steps, as a log that grows.
    const qsizetype cut = qsizetype(size) / 2;
    check(writeFile(path, bytes.first(cut), false));
    LogFileIndex grown(path);
    check(grown.update());
    check(writeFile(path, bytes.sliced(cut), true));
    check(grown.update());
    if (wholeStarts.size() < size_t(LogFileIndex::MaxConversations) / 2) check(starts(grown) == wholeStarts);

    // One conversation around a line of it.
    if (!wholeStarts.empty()) {
        const int c = int(size % wholeStarts.size());
        const qint64 begin = whole.conversations()[size_t(c)].offset;
        const qint64 end = whole.conversationEnd(c);
        const qint64 focus = begin + (end - begin) / 3;
        const std::optional<ShownConversation> shown = ReadConversation(path, begin, end, focus);
        check(shown.has_value());
        check(shown->lines.size() <= size_t(ConversationLimits::MaxLines));
        if (!shown->lines.empty()) {
            check(shown->focusLine >= 0 && size_t(shown->focusLine) < shown->lines.size());
            for (const ShownConversation::Line& l : shown->lines) check(l.offset >= begin && l.offset < end);
        }
    }
    check(LastConversationLines(path).size() <= ConversationLimits::EarlierLines);

    // A search for the first few characters of the log.
    LogFolderIndex folder(dir.path());
    folder.refresh();
    const QString text = QString::fromUtf8(bytes.first(std::min<qsizetype>(3, bytes.size())));
    const LogSearchOutcome outcome = SearchLogs(folder, text, 50, {}, [&](std::vector<LogHit>&& hits) {
        for (const LogHit& h : hits) {
            check(h.lineOffset >= 0 && h.lineOffset < qint64(size));
            check(h.snippet.size() <= LogSearchLimits::SnippetChars);
            check(h.matchAt < 0 || h.matchAt + h.matchLength <= h.snippet.size());
        }
    });
    check(outcome.hits <= 50);
    return 0;
}
