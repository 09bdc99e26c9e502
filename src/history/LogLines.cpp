#include "history/LogLines.h"

#include "base/text/ByteText.h"
#include "base/text/DisplayText.h"
#include "base/text/Strings.h"
#include "chat/ChatProtocol.h"
#include "chat/ChatTexts.h"

namespace {

constexpr unsigned kRed = 255;
constexpr unsigned kProgram = 0;

bool startsWith(QByteArrayView line, const QString& prefix)
{
    // The header texts are ASCII.
    const QByteArray p = prefix.toLatin1();
    return line.size() >= p.size() && line.first(p.size()) == QByteArrayView(p);
}

QByteArrayView withoutCr(QByteArrayView line) { return line.endsWith('\r') ? line.chopped(1) : line; }

// Two digits at i, or -1.
int twoDigits(QByteArrayView s, qsizetype i)
{
    if (i + 2 > s.size()) return -1;
    const char a = s[i], b = s[i + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

}  // namespace

bool IsGroupLogHeader(QByteArrayView line) { return startsWith(line, ChatText::GroupLogHeader); }

bool IsLogHeader(QByteArrayView line)
{
    return startsWith(line, ChatText::ConversationHeader) || IsGroupLogHeader(line);
}

std::optional<QDateTime> LogHeaderTime(QByteArrayView line)
{
    line = withoutCr(line);
    qsizetype at;
    if (startsWith(line, ChatText::ConversationHeader)) {
        at = ChatText::ConversationHeader.size();
    } else if (IsGroupLogHeader(line)) {
        at = ChatText::GroupLogHeader.size();
    } else {
        return std::nullopt;
    }
    // MM/DD/YY at: HH:MM:SS
    const QByteArray separator = ChatText::HeaderTimeSeparator.toLatin1();
    if (line.size() != at + 8 + separator.size() + 8) return std::nullopt;
    const QByteArrayView date = line.sliced(at, 8);
    const QByteArrayView time = line.sliced(at + 8 + separator.size(), 8);
    if (line.sliced(at + 8, separator.size()) != QByteArrayView(separator)) return std::nullopt;
    if (date[2] != '/' || date[5] != '/' || time[2] != ':' || time[5] != ':') return std::nullopt;
    const int month = twoDigits(date, 0), day = twoDigits(date, 3), year = twoDigits(date, 6);
    const int hour = twoDigits(time, 0), minute = twoDigits(time, 3), second = twoDigits(time, 6);
    if (month < 0 || day < 0 || year < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
    const QDate d(year >= 70 ? 1900 + year : 2000 + year, month, day);
    const QTime t(hour, minute, second);
    if (!d.isValid() || !t.isValid()) return std::nullopt;
    return QDateTime(d, t);
}

QString ShownLogText(QByteArrayView bytes, int maxChars)
{
    // A character takes at most four bytes; cut at the start of one, so the
    // part decodes as the whole line would.
    bool bytesCut = false;
    const qsizetype limit = qsizetype(maxChars) * 4;
    if (bytes.size() > limit) {
        qsizetype end = limit;
        while (end > limit - 4 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
        bytes = bytes.first(end);
        bytesCut = true;
    }
    const QString decoded = ByteText::decode(bytes);
    QString text = DisplayText::Cut(decoded, maxChars);
    if (bytesCut && text.size() == decoded.size()) text += DisplayText::CutMark;
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        // A line break inside a line (U+2028, U+2029, a lone CR) would show
        // as one more line, and other controls as nothing at all.
        if ((u < 0x20 && u != '\t') || u == 0x7F || u == 0x2028 || u == 0x2029) c = QChar(0xFFFD);
    }
    return text;
}

LogLine ParseLogLine(QByteArrayView line, int maxChars)
{
    line = withoutCr(line);
    LogLine out;
    if (line.isEmpty()) return out;
    if (IsLogHeader(line)) {
        out.kind = LogLineKind::Header;
        out.text = ShownLogText(line, maxChars);
        return out;
    }
    const qsizetype tab = line.indexOf('\t');
    if (tab == 0) {
        out.kind = LogLineKind::Program;
        out.text = ShownLogText(line.sliced(1), maxChars);
    } else if (tab > 0 && line[tab - 1] == ':') {
        out.kind = LogLineKind::Spoken;
        out.name = ShownLogText(line.first(tab - 1), maxChars);
        out.text = ShownLogText(line.sliced(tab + 1), maxChars);
    } else {
        out.kind = LogLineKind::Continuation;
        out.text = ShownLogText(line, maxChars);
    }
    return out;
}

unsigned LogLineColour(const LogLine& line, const LogColours& colours, unsigned previous)
{
    switch (line.kind) {
    case LogLineKind::Continuation:
        return previous;
    case LogLineKind::Spoken:
        break;
    default:
        return kProgram;
    }
    // A notice under Do Not Disturb is spoken by "Alert:".
    if (line.name == Text::AlertSpeaker) return kRed;
    for (auto code : {ChatProtocol::SoundCode::Default, ChatProtocol::SoundCode::Note, ChatProtocol::SoundCode::Hey,
                      ChatProtocol::SoundCode::Stop, ChatProtocol::SoundCode::What}) {
        if (line.text == QLatin1String(ChatProtocol::SoundFor(code).word)) return kRed;
    }
    if (!colours.ownNickName.isEmpty() && line.name == colours.ownNickName) return colours.own;
    return colours.peer;
}
