#pragma once

#include <QString>

// Captions and texts shared by several subsystems.
namespace Text {
inline const QString Parlino = QStringLiteral("Parlino");
inline const QString TcpIpError = QStringLiteral("TCP/IP Error");
inline const QString NetworkDown = QStringLiteral("The TCP/IP Network is down!");
inline const QString SocketClosedNetworkDown = QStringLiteral("Socket closed:\nThe TCP/IP Network is down!");
inline const QString GeneralSocketError = QStringLiteral("General Socket Error: %1");
inline const QString AlertSpeaker = QStringLiteral("Alert:");
inline const QString KeyringUnavailable =
    QStringLiteral("Parlino could not reach the desktop keyring (Secret Service).\n"
                   "Your security word and mailbox password are kept only until Parlino ends "
                   "and will have to be entered again at the next start.\n"
                   "Start a keyring such as GNOME Keyring or KWallet to keep them safely.");
// The one notice that stands for a stranger's further unrecognised messages
// while they wait: "12 more unrecognised messages from 127.0.60.10".
inline QString MoreUnrecognised(int count, const QString& source)
{
    return count == 1 ? QStringLiteral("1 more unrecognised message from %1").arg(source)
                      : QStringLiteral("%1 more unrecognised messages from %2").arg(QString::number(count), source);
}
}  // namespace Text
