#pragma once

#include <QString>

// The texts of desktop notifications. The peer's nick name and ID fill the
// summaries; a notification's body is the peer's own text, or these when
// the peer sent none.
namespace NotificationText {
inline const QString ChatRequestSummary = QStringLiteral("Chat request from %1");
inline const QString MailedRequestSummary = QStringLiteral("Mailed chat request from %1");
inline const QString AlertSummary = QStringLiteral("Alert from %1");
inline const QString FileOfferSummary = QStringLiteral("File offered by %1");
inline const QString ChatRequestBody = QStringLiteral("wants to chat with you");
inline const QString FileOfferBody = QStringLiteral("wants to send you a file");
// "Nick (ID)" names the sender when both are known and differ.
inline const QString SenderWithId = QStringLiteral("%1 (%2)");
// The one action of every notification: clicking it does the same.
inline const QString OpenAction = QStringLiteral("Open");
}  // namespace NotificationText
