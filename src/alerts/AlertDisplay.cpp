/*
 * Turns a parsed alert into the plain strings its window shows. MakeAlertDisplay passes each text
 * the peer sent through ShowablePeerText, while the address joins the connection's real origin
 * with the sender's claim.
 */
#include "alerts/AlertDisplay.h"

#include "alerts/AlertProtocol.h"
#include "alerts/AlertTexts.h"

#include <QHostAddress>
#include <QLocale>

namespace {

// The C0 controls, DEL and the C1 controls (0x80 to 0x9F).
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

QString AlertTimeText(const QDateTime& time) { return QLocale::c().toString(time, AlertText::TimeFormat); }

QString AlertAddressText(const QHostAddress& peer, const QString& claimed)
{
    bool ok = false;
    const quint32 v4 = peer.toIPv4Address(&ok);
    const QString real = ok ? QHostAddress(v4).toString() : peer.toString();
    const QString claim = ShowablePeerText(claimed, false);
    if (claim.isEmpty() || claim == real) return real;
    return AlertText::AddressClaim.arg(real, claim);
}

QString ShowablePeerText(const QString& text, bool multiLine)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r')) {
            if (multiLine) out += QLatin1Char('\n');
            // The LF of a CR LF pair is skipped, so "a\r\nb" gives one line break, or "ab" on a
            // single line.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
            continue;
        }
        if (multiLine && (c == QLatin1Char('\n') || c == QLatin1Char('\t'))) {
            out += c;
            continue;
        }
        if (isControl(c.unicode())) continue;
        out += c;
    }
    return out;
}

AlertDisplay MakeAlertDisplay(const AlertProtocol::Alert& alert, const QHostAddress& peer, const QDateTime& time)
{
    AlertDisplay d;
    d.text = ShowablePeerText(alert.text, true);
    d.address = AlertAddressText(peer, alert.address);
    d.identifier = ShowablePeerText(alert.id, false);
    d.nickName = ShowablePeerText(alert.nickName, false);
    d.time = AlertTimeText(time);
    return d;
}
