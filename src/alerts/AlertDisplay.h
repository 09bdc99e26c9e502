#pragma once

#include <QDateTime>
#include <QString>

class QHostAddress;

namespace AlertProtocol {
struct Alert;
}

// What the "Alert!" dialog shows of an alert that arrived. Every field is
// plain text, shown as it stands and never read as markup; the peer's control
// characters are taken out (the text keeps its line breaks and tabs).
struct AlertDisplay {
    QString text;        // line breaks as LF
    QString address;     // "IP:": where the connection comes from
    QString identifier;  // "From:"
    QString nickName;    // "Nick Name:"
    QString time;        // "Time:"
    QString security;    // "Security:": "encrypted" or "not encrypted" (empty: encryption off)
};

// The dialog's fields for an alert that came from peer at local time.
AlertDisplay MakeAlertDisplay(const AlertProtocol::Alert& alert, const QHostAddress& peer, const QDateTime& time);

// The time of arrival as "Mon., Jan. 05 at 02:07:09 PM": the C library's
// abbreviations and a 12-hour clock, whatever the desktop's language.
QString AlertTimeText(const QDateTime& time);
// The address the connection comes from; when the sender claims another,
// both: "10.0.0.9 (says 10.0.0.7)".
QString AlertAddressText(const QHostAddress& peer, const QString& claimed);
// Text a peer sent, without control characters. multiLine keeps tabs and
// line breaks (CR LF and lone CR become LF); otherwise they go too.
QString ShowablePeerText(const QString& text, bool multiLine);
