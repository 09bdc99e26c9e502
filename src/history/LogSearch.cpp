#include "history/LogSearch.h"

#include "base/text/ByteText.h"
#include "history/LogLines.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>

namespace {

constexpr qint64 kChunkBytes = 1 << 20;
// A line longer than this is searched in pieces.
constexpr qsizetype kLongLine = 1 << 20;
// Bytes read around a hit to show it: before and after the text.
constexpr qsizetype kContextBefore = 240;
constexpr qsizetype kContextAfter = 720;
// Characters of the line shown before the text.
constexpr int kCharsBefore = 60;

struct RawHit {
    qint64 lineStart;
    qint64 match;  // where the text starts; the line start for a text found by its characters
};

const std::array<unsigned char, 256>& asciiLower()
{
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        for (int i = 0; i < 256; ++i) t[size_t(i)] = (i >= 'A' && i <= 'Z') ? i + 32 : i;
        return t;
    }();
    return table;
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of bytes without a UTF-8 character cut off at their end, so a
// piece decodes as the whole would.
qsizetype wholeCharacters(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= 4 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80) continue;
        const qsizetype length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return back < length ? n - back : n;
    }
    return n;
}

// How the text is looked for. An ASCII text is matched byte by byte with
// ASCII letters folded, over whole pieces at once; any other text on the
// decoded characters of a line, and only of lines that hold the longest run
// of ASCII letters in it (found as an ASCII text is), when it has one.
class Needle
{
public:
    explicit Needle(const QString& text)
        : m_text(text)
    {
        m_ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
        if (m_ascii) {
            m_lower = text.toLatin1().toLower();
            return;
        }
        QByteArray run;
        for (QChar c : text) {
            if (c.unicode() < 0x80) {
                run += char(c.unicode());
            } else {
                if (run.size() > m_lower.size()) m_lower = run;
                run.clear();
            }
        }
        if (run.size() > m_lower.size()) m_lower = run;
        m_lower = m_lower.size() >= 2 ? m_lower.toLower() : QByteArray();
    }
    bool ascii() const { return m_ascii; }
    const QString& text() const { return m_text; }
    // The ASCII text folded; for another text, its longest ASCII run (empty: none).
    const QByteArray& lower() const { return m_lower; }
    // The most bytes the text takes in a log.
    qsizetype maxBytes() const { return m_ascii ? m_lower.size() : m_text.size() * 3; }

private:
    QString m_text;
    QByteArray m_lower;
    bool m_ascii = true;
};

// One log read from start to end, its hits kept in a bounded line.
class FileScan
{
public:
    FileScan(const Needle& needle, int maxHits, std::deque<RawHit>& hits)
        : m_needle(needle)
        , m_maxHits(maxHits)
        , m_hits(hits)
    {
    }

    bool dropped() const { return m_dropped; }

    // The window data[0, n) at file offset base. startsLine: its first byte
    // starts a line (else it goes on with the line at lineStart).
    void window(const char* data, qsizetype n, qint64 base, bool startsLine, qint64 lineStart)
    {
        qsizetype pos = 0;
        if (m_skipLine) {
            const void* nl = std::memchr(data, '\n', size_t(n));
            if (!nl) return;
            pos = static_cast<const char*>(nl) - data + 1;
            m_skipLine = false;
        }
        if (m_needle.ascii()) {
            asciiWindow(data, n, pos, base, startsLine, lineStart);
        } else {
            textWindow(data, n, pos, base, startsLine, lineStart);
        }
    }

private:
    void add(qint64 lineStart, qint64 match)
    {
        m_hits.push_back(RawHit{lineStart, match});
        if (m_hits.size() > size_t(m_maxHits)) {
            m_hits.pop_front();
            m_dropped = true;
        }
    }

    // After a hit at p: the rest of its line has none of its own.
    qsizetype nextLine(const char* data, qsizetype n, qsizetype p)
    {
        const void* nl = std::memchr(data + p, '\n', size_t(n - p));
        if (!nl) {
            m_skipLine = true;
            return n;
        }
        return static_cast<const char*>(nl) - data + 1;
    }

    // data[pos, n) with ASCII letters folded, at the same offsets.
    const char* fold(const char* data, qsizetype n, qsizetype pos)
    {
        m_folded.resize(n);
        const auto& lower = asciiLower();
        auto* out = reinterpret_cast<unsigned char*>(m_folded.data());
        const auto* in = reinterpret_cast<const unsigned char*>(data);
        for (qsizetype i = pos; i < n; ++i) out[i] = lower[in[i]];
        return m_folded.constData();
    }

    void asciiWindow(const char* data, qsizetype n, qsizetype pos, qint64 base, bool startsLine, qint64 lineStart)
    {
        const QByteArray& needle = m_needle.lower();
        if (n - pos < needle.size()) return;
        const char* folded = fold(data, n, pos);
        while (pos < n) {
            const void* m = memmem(folded + pos, size_t(n - pos), needle.constData(), size_t(needle.size()));
            if (!m) return;
            const qsizetype p = static_cast<const char*>(m) - folded;
            const void* nl = memrchr(data, '\n', size_t(p));
            const qsizetype ls = nl ? static_cast<const char*>(nl) - data + 1 : 0;
            const bool lineInWindow = nl || startsLine;
            // Header lines hold dates and "at:", not what anyone said.
            const bool header = lineInWindow && IsLogHeader(QByteArrayView(data + ls, std::min<qsizetype>(64, n - ls)));
            if (!header) add(lineInWindow ? base + ls : lineStart, base + p);
            pos = nextLine(data, n, p);
            if (header) m_skipLine = false;
        }
    }

    void textWindow(const char* data, qsizetype n, qsizetype pos, qint64 base, bool startsLine, qint64 lineStart)
    {
        const QString& needle = m_needle.text();
        const QByteArray& run = m_needle.lower();
        const char* folded = run.isEmpty() ? nullptr : fold(data, n, pos);
        while (pos < n) {
            if (folded) {
                // The next line that holds the run; pos stays a line's start.
                const void* m = memmem(folded + pos, size_t(n - pos), run.constData(), size_t(run.size()));
                if (!m) return;
                const qsizetype p = static_cast<const char*>(m) - folded;
                if (const void* before = memrchr(data + pos, '\n', size_t(p - pos))) {
                    pos = static_cast<const char*>(before) - data + 1;
                }
            }
            const void* nl = std::memchr(data + pos, '\n', size_t(n - pos));
            const qsizetype end = nl ? static_cast<const char*>(nl) - data : n;
            const QString line = ByteText::decode(QByteArrayView(data + pos, end - pos));
            if (line.contains(needle, Qt::CaseInsensitive)) {
                const qint64 ls = (pos > 0 || startsLine) ? base + pos : lineStart;
                add(ls, base + pos);
                if (!nl) m_skipLine = true;
            }
            pos = end + 1;
        }
    }

    const Needle& m_needle;
    const int m_maxHits;
    std::deque<RawHit>& m_hits;
    QByteArray m_folded;
    bool m_skipLine = false;
    bool m_dropped = false;
};

// Reads [0, size) of the file through scan, in windows of whole lines (a
// line too long for one in overlapping pieces). False when cancelled.
bool scanFile(const QString& path, qint64 size, const Needle& needle, FileScan& scan,
              const std::function<bool()>& cancelled, const std::function<void(qint64)>& advanced)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return true;
    QByteArray buf;
    buf.reserve(kChunkBytes + kLongLine);
    qint64 read = 0, base = 0, lineStart = 0;
    bool startsLine = true;
    for (;;) {
        if (cancelled && cancelled()) return false;
        const qint64 want = std::min(kChunkBytes, size - read);
        if (want > 0) {
            const qsizetype had = buf.size();
            buf.resize(had + want);
            const qint64 got = file.read(buf.data() + had, want);
            buf.resize(had + std::max<qint64>(got, 0));
            if (got <= 0) {
                size = read;  // the file shrank under us: what was read is searched
            } else {
                read += got;
                if (advanced) advanced(got);
            }
        }
        const bool atEnd = read >= size;
        qsizetype take = 0;
        bool piece = false;
        if (atEnd) {
            take = buf.size();
        } else if (const void* nl = memrchr(buf.constData(), '\n', size_t(buf.size()))) {
            take = static_cast<const char*>(nl) - buf.constData() + 1;
        } else if (buf.size() >= kLongLine) {
            take = wholeCharacters(buf);
            piece = true;
        } else {
            continue;  // a line goes on: read more of it
        }
        if (take > 0) scan.window(buf.constData(), take, base, startsLine, lineStart);
        if (atEnd) return true;
        if (piece) {
            // The piece's end is read again with the next one, so a text
            // across the cut is found; the cut falls before a character.
            qsizetype keep = std::min(needle.maxBytes(), take);
            while (keep < take && isContinuationByte(buf[take - keep])) ++keep;
            if (startsLine) lineStart = base;
            startsLine = false;
            buf.remove(0, take - keep);
            base += take - keep;
        } else {
            buf.remove(0, take);
            base += take;
            startsLine = true;
        }
    }
}

QByteArray readAt(QFile& file, qint64 offset, qint64 length)
{
    if (length <= 0 || !file.seek(offset)) return {};
    return file.read(length);
}

// The bytes from a character's start: a range read from the middle of a
// line may begin inside one.
QByteArrayView fromCharacterStart(QByteArrayView bytes)
{
    qsizetype i = 0;
    while (i < bytes.size() && i < 3 && isContinuationByte(bytes[i])) ++i;
    return bytes.sliced(i);
}

// The hit as the results show it: "name: text", the text cut around what
// was found.
LogHit describe(QFile& file, qint64 fileSize, const RawHit& raw, const Needle& needle)
{
    LogHit hit;
    hit.lineOffset = raw.lineStart;
    const qint64 from = std::max(raw.lineStart, raw.match - kContextBefore);
    QByteArray context = readAt(file, from, std::min(fileSize, raw.match + kContextAfter) - from);
    if (const qsizetype nl = context.indexOf('\n'); nl >= 0) {
        context.truncate(nl);
    } else {
        context.truncate(wholeCharacters(context));
    }
    QString name;
    QString text;
    if (from == raw.lineStart) {
        const LogLine line = ParseLogLine(context, int(kContextAfter + kContextBefore));
        name = line.name;
        text = line.text;
    } else {
        // Far into a long line: its speaker from its head, the text from
        // around the hit.
        const LogLine head = ParseLogLine(readAt(file, raw.lineStart, 256), 64);
        name = head.name;
        text = QStringLiteral("...") + ShownLogText(fromCharacterStart(context), int(kContextAfter));
    }
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    // The text found stays in view, with some of what comes before it.
    if (const qsizetype at = text.indexOf(needle.text(), 0, Qt::CaseInsensitive); at > kCharsBefore) {
        text = QStringLiteral("...") + text.mid(at - kCharsBefore + 3);
    }
    hit.snippet = name.isEmpty() ? text : name + QStringLiteral(": ") + text;
    if (hit.snippet.size() > LogSearchLimits::SnippetChars) {
        hit.snippet.truncate(LogSearchLimits::SnippetChars - 3);
        hit.snippet += QStringLiteral("...");
    }
    // In the text, or in the speaker's name.
    const qsizetype at = hit.snippet.indexOf(needle.text(), 0, Qt::CaseInsensitive);
    if (at >= 0) {
        hit.matchAt = int(at);
        hit.matchLength = int(needle.text().size());
    }
    return hit;
}

}  // namespace

LogSearchOutcome SearchLogs(LogFolderIndex& index, const QString& text, int maxHits,
                            const std::function<bool()>& cancelled,
                            const std::function<void(std::vector<LogHit>&&)>& found,
                            const std::function<void(int)>& progress)
{
    LogSearchOutcome outcome;
    const Needle needle(text.trimmed());
    if (needle.text().isEmpty() || maxHits <= 0) return outcome;
    const std::vector<QString> stems = index.stemsNewestFirst();
    // The logs are brought up to date first, so the share read can be told.
    qint64 total = 0;
    for (const QString& stem : stems) {
        if (cancelled && cancelled()) {
            outcome.cancelled = true;
            return outcome;
        }
        LogFileIndex* log = index.file(stem);
        log->update(cancelled);
        total += log->size();
    }
    qint64 done = 0;
    int shown = -1;
    const auto advanced = [&](qint64 bytes) {
        done += bytes;
        const int percent = total > 0 ? int(done * 100 / total) : 100;
        if (progress && percent != shown) progress(shown = percent);
    };
    for (const QString& stem : stems) {
        if (outcome.hits >= maxHits) {
            outcome.capped = true;
            break;
        }
        const LogFileIndex* log = index.file(stem);
        std::deque<RawHit> raw;
        FileScan scan(needle, maxHits, raw);
        if (!scanFile(log->path(), log->size(), needle, scan, cancelled, advanced)) {
            outcome.cancelled = true;
            return outcome;
        }
        if (scan.dropped()) outcome.capped = true;
        if (raw.empty()) continue;
        // The newest lines of what was found, as many as are still wanted.
        const size_t wanted = size_t(maxHits - outcome.hits);
        while (raw.size() > wanted) {
            raw.pop_front();
            outcome.capped = true;
        }
        QFile file(log->path());
        if (!file.open(QIODevice::ReadOnly)) continue;
        std::vector<LogHit> hits;
        hits.reserve(raw.size());
        for (const RawHit& r : raw) {
            LogHit hit = describe(file, log->size(), r, needle);
            hit.stem = stem;
            hit.conversation = log->conversationAt(r.lineStart);
            if (hit.conversation >= 0) {
                const size_t c = size_t(hit.conversation);
                hit.begins = log->conversations()[c].begins;
                hit.conversationBegin = log->conversations()[c].offset;
                hit.lastConversation = c + 1 == log->conversations().size();
            }
            hit.conversationEnd = log->conversationEnd(hit.conversation);
            hits.push_back(std::move(hit));
        }
        outcome.hits += int(hits.size());
        if (found) found(std::move(hits));
    }
    return outcome;
}
