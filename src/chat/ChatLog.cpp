#include "chat/ChatLog.h"

#include "base/files/Folders.h"
#include "chat/ChatTexts.h"

#include <QFile>

namespace {

// NAME_MAX is 255 bytes; leave room for the extension.
constexpr qsizetype kMaxNameBytes = 250;

bool forbidden(QChar c)
{
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    // The format category takes in invisible characters such as direction overrides, which could
    // make a name display differently from what it is.
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) return true;
    switch (c.unicode()) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        return false;
    }
}

}  // namespace

QString SafeLogName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) out += forbidden(c) ? QChar('_') : c;
    // No hidden files, no "..".
    for (qsizetype i = 0; i < out.size(); ++i) {
        // Working left to right, the last dot of a run survives unless it starts the name: "a..b"
        // becomes "a_.b".
        if (out[i] != QLatin1Char('.')) continue;
        const bool starts = i == 0;
        const bool doubled = i + 1 < out.size() && out[i + 1] == QLatin1Char('.');
        if (starts || doubled) out[i] = QLatin1Char('_');
    }
    // The limit counts UTF-8 bytes but chop removes UTF-16 units, so the size is measured again
    // each round: 300 two-byte letters end as 125.
    while (out.toUtf8().size() > kMaxNameBytes) {
        out.chop(1);
        // A high surrogate left at the end has just lost its partner, so it goes too.
        if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
    }
    if (out.isEmpty()) out = QStringLiteral("_");
    return out;
}

QString LogFilePath(const QString& name)
{
    return AppFolders::logsFolder() + QLatin1Char('/') + SafeLogName(name) + ChatText::LogExtension;
}

QString LogHeaderLine(bool groupLog, const QDateTime& localTime)
{
    return (groupLog ? ChatText::GroupLogHeader : ChatText::ConversationHeader)
           + localTime.toString(QStringLiteral("MM/dd/yy")) + ChatText::HeaderTimeSeparator
           + localTime.toString(QStringLiteral("HH:mm:ss"));
}

QString ComposeChatLine(const QString& name, const QString& text)
{
    QString line;
    line.reserve(name.size() + text.size() + 2);
    if (!name.isEmpty()) {
        line += name;
        line += QLatin1Char(':');
    }
    line += QLatin1Char('\t');
    line += text;
    return line;
}

QString ToCrLf(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
            out += QStringLiteral("\r\n");
        } else if (c == QLatin1Char('\n')) {
            out += QStringLiteral("\r\n");
        } else {
            out += c;
        }
    }
    return out;
}

bool WriteChatLog(QFile* file, const QString& text)
{
    if (!file || !file->isOpen()) return true;
    const QString converted = ToCrLf(text);
    QByteArray bytes;
    // After ToCrLf any leading break begins with CR, so this one test covers them all.
    if (!converted.startsWith(QLatin1Char('\r')) && file->size() > 0) bytes = "\r\n";
    bytes += converted.toUtf8();
    file->seek(file->size());
    const bool written = file->write(bytes) == bytes.size();
    // Flush comes first so that it runs even after a short write.
    return file->flush() && written;
}
