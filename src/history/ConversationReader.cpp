#include "history/ConversationReader.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {

using namespace ConversationLimits;

QByteArrayView withoutCr(QByteArrayView line) { return line.endsWith('\r') ? line.chopped(1) : line; }

// Where each line of data starts (the first at 0).
std::vector<qsizetype> lineStarts(QByteArrayView data)
{
    std::vector<qsizetype> starts;
    if (data.isEmpty()) return starts;
    starts.push_back(0);
    const char* p = data.data();
    const char* end = p + data.size();
    while (const void* nl = std::memchr(p, '\n', size_t(end - p))) {
        p = static_cast<const char*>(nl) + 1;
        if (p == end) break;
        starts.push_back(p - data.data());
    }
    return starts;
}

QByteArrayView lineAt(QByteArrayView data, const std::vector<qsizetype>& starts, size_t i)
{
    const qsizetype from = starts[i];
    qsizetype to = i + 1 < starts.size() ? starts[i + 1] - 1 : data.size();
    if (to > from && data[to - 1] == '\n') --to;
    return withoutCr(data.sliced(from, to - from));
}

}  // namespace

std::optional<ShownConversation> ReadConversation(const QString& path, qint64 begin, qint64 end, qint64 focus)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    ShownConversation out;
    end = std::min(end, file.size());
    begin = std::max<qint64>(begin, 0);
    if (begin >= end) return out;
    if (focus < begin || focus >= end) focus = begin;

    qint64 from = begin, to = end;
    if (end - begin > MaxBytes) {
        from = std::max(begin, focus - MaxBytes / 2);
        to = std::min(end, from + MaxBytes);
        from = std::max(begin, to - MaxBytes);
    }
    // One byte more in front, to know whether the range starts a line.
    const qint64 lead = from > begin ? 1 : 0;
    if (!file.seek(from - lead)) return std::nullopt;
    const QByteArray bytes = file.read(to - from + lead);
    QByteArrayView data(bytes);
    qint64 dataOffset = from - lead;
    if (lead) {
        // A line begun before the range is left out, unless it is all there is.
        const qsizetype nl = data.indexOf('\n');
        if (nl >= 0 && nl + 1 < data.size()) {
            data = data.sliced(nl + 1);
            dataOffset += nl + 1;
        } else {
            data = data.sliced(1);
            dataOffset += 1;
        }
        out.cutBefore = true;
    }
    out.cutAfter = to < end;

    std::vector<qsizetype> starts = lineStarts(data);
    // A line cut by the range's end goes, unless it is all there is or too
    // long to be shown whole anyway.
    if (out.cutAfter && starts.size() > 1 && !data.endsWith('\n')
        && data.size() - starts.back() < qsizetype(LogFormat::MaxShownChars) * 4) {
        data = data.first(starts.back());
        starts.pop_back();
    }
    // The blank line that parts it from the next conversation is not its own.
    while (!out.cutAfter && starts.size() > 1 && lineAt(data, starts, starts.size() - 1).isEmpty()
           && qint64(dataOffset + starts.back()) > focus) {
        data = data.first(starts.back());
        starts.pop_back();
    }
    if (starts.empty()) return out;
    // The line that holds focus.
    const qsizetype focusAt = qsizetype(focus - dataOffset);
    size_t focusIndex = 0;
    if (focusAt > 0) {
        auto after = std::upper_bound(starts.begin(), starts.end(), focusAt);
        focusIndex = size_t(after - starts.begin()) - 1;
    }
    size_t first = 0, last = starts.size();
    if (last > size_t(MaxLines)) {
        first = focusIndex > size_t(MaxLines / 2) ? focusIndex - MaxLines / 2 : 0;
        first = std::min(first, last - MaxLines);
        last = first + MaxLines;
        if (first > 0) out.cutBefore = true;
        if (last < starts.size()) out.cutAfter = true;
    }
    out.lines.reserve(last - first);
    for (size_t i = first; i < last; ++i) {
        out.lines.push_back(ShownConversation::Line{ParseLogLine(lineAt(data, starts, i)), dataOffset + starts[i]});
    }
    out.focusLine = int(focusIndex - first);
    return out;
}

QStringList LastConversationLines(const QString& path, int count)
{
    QFile file(path);
    if (count <= 0 || !file.open(QIODevice::ReadOnly)) return {};
    const qint64 size = file.size();
    const qint64 from = std::max<qint64>(0, size - EarlierBytes);
    if (!file.seek(from)) return {};
    const QByteArray bytes = file.read(size - from);
    QByteArrayView data(bytes);
    if (from > 0) {
        // The first line read may be the end of a longer one.
        const qsizetype nl = data.indexOf('\n');
        data = nl >= 0 ? data.sliced(nl + 1) : QByteArrayView();
    }
    const std::vector<qsizetype> starts = lineStarts(data);
    // From the end back to the last header that has lines after it (a header
    // with none, such as one just written, is passed over).
    std::vector<QByteArrayView> picked;
    for (size_t i = starts.size(); i-- > 0;) {
        const QByteArrayView line = lineAt(data, starts, i);
        if (IsLogHeader(line)) {
            if (!picked.empty()) break;
            continue;
        }
        // Blank lines at the end (before a header) are no lines of it.
        if (picked.empty() && line.isEmpty()) continue;
        picked.push_back(line);
        if (picked.size() >= size_t(count)) break;
    }
    // Oldest first, without the blank lines around the conversation.
    std::reverse(picked.begin(), picked.end());
    while (!picked.empty() && picked.front().isEmpty()) picked.erase(picked.begin());
    QStringList out;
    out.reserve(qsizetype(picked.size()));
    for (QByteArrayView line : picked) out << ShownLogText(line);
    return out;
}
