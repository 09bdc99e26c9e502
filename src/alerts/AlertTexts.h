#pragma once

#include <QString>

// The texts of the alerts: the dialogs' labels, the lines the sender's group
// chat view gets, notices and their captions. Format strings take their
// values with arg() in order (%1, %2).
namespace AlertText {
inline const QString SendAlertTitle = QStringLiteral("Send Alert");
inline const QString SendToSelected = QStringLiteral("Send To Selected Green");
inline const QString SendToAll = QStringLiteral("Send To All Green");
inline const QString Ok = QStringLiteral("OK");
inline const QString Cancel = QStringLiteral("Cancel");
// The alert text is capped so that one alert fits in one message.
inline const QString TooLong =
    QStringLiteral("This alert is too long to send: it may hold at most %1 bytes, and it has %2.");

inline const QString AlertTitle = QStringLiteral("Alert!");
inline const QString From = QStringLiteral("From:");
inline const QString NickName = QStringLiteral("Nick Name:");
inline const QString Ip = QStringLiteral("IP:");
inline const QString Time = QStringLiteral("Time:");
// The address the connection comes from, and the one the sender claims.
inline const QString AddressClaim = QStringLiteral("%1 (says %2)");
// strftime's "%a., %b. %d at %I:%M:%S %p" in the C locale.
inline const QString TimeFormat = QStringLiteral("ddd., MMM. dd 'at' hh:mm:ss AP");

inline const QString Received = QStringLiteral("The alert sent to \"%1\" at address %2 was received.");
inline const QString NotReceived =
    QStringLiteral("The alert sent to \"%1\" at address %2 was NOT received. (Do Not Disturb was on)");
inline constexpr unsigned ReceivedColour = 0x808000;     // red 0, green 128, blue 128 (teal)
inline constexpr unsigned NotReceivedColour = 0x0000FF;  // pure red

inline const QString ErrorCaption = QStringLiteral("Alert Error");
inline const QString Unrecognized = QStringLiteral("Unrecognized command: %1");
}  // namespace AlertText
