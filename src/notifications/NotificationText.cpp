#include "notifications/NotificationText.h"

#include "notifications/NotificationTexts.h"

namespace NotificationFormat {

QString OneLine(const QString& text, int maxLength)
{
    QString line;
    line.reserve(std::min<qsizetype>(text.size(), maxLength + 1));
    bool space = false;
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            space = !line.isEmpty();
            continue;
        }
        if (space) line += QLatin1Char(' ');
        space = false;
        line += c;
        // Enough to know it will be cut.
        if (line.size() > maxLength) break;
    }
    if (line.size() <= maxLength) return line;
    qsizetype keep = std::max(0, maxLength - 1);
    // Half a character pair would show as a box.
    if (keep > 0 && line.at(keep - 1).isHighSurrogate()) --keep;
    return line.left(keep) + QChar(0x2026);
}

QString BodyForService(const QString& plainText, bool serviceReadsMarkup)
{
    if (!serviceReadsMarkup) return plainText;
    // toHtmlEscaped leaves the apostrophe; no markup parser needs it escaped
    // outside an attribute, but some read &apos; and some do not: &#39; is
    // read by all.
    return plainText.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

QString Sender(const QString& nickName, const QString& id)
{
    const QString nick = OneLine(nickName, MaxNameLength);
    const QString who = OneLine(id, MaxNameLength);
    if (nick.isEmpty()) return who;
    if (who.isEmpty() || who.compare(nick, Qt::CaseInsensitive) == 0) return nick;
    return NotificationText::SenderWithId.arg(nick, who);
}

}  // namespace NotificationFormat
