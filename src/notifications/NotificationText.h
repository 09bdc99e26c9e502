#pragma once

#include <QString>

// How a notification's texts are made from what a peer sent. Pure functions,
// no D-Bus: the notifier sends what these return.
namespace NotificationFormat {

// Longest body, in characters, before it is cut with an ellipsis: a
// notification is a glance, the window holds the whole line.
inline constexpr int MaxBodyLength = 200;
// Longest nick name or ID shown in a summary.
inline constexpr int MaxNameLength = 64;

// Plain text on one line: control characters (line breaks, tabs, escapes)
// become spaces, runs of spaces one, and the result is cut at maxLength
// characters (an ellipsis included), never inside a surrogate pair.
QString OneLine(const QString& text, int maxLength);

// The body as the service takes it. A service that reads markup in bodies
// ("body-markup" among its capabilities) gets the text escaped, so that a
// peer's "<b>" or "<img src=...>" shows as typed and is never interpreted.
QString BodyForService(const QString& plainText, bool serviceReadsMarkup);

// "Nick (ID)", or the one of them that is not empty, or both when they are
// the same only once.
QString Sender(const QString& nickName, const QString& id);

}  // namespace NotificationFormat
