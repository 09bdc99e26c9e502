#pragma once

// What the alert tests say to the program: its port, their time limit, and
// the ALRT of a sender.
#include <QByteArray>
#include <QString>

inline constexpr quint16 kAlertPort = 18232;
inline constexpr int kWait = 5000;

// The ALRT a sender with that ID, nick name and address sends.
inline QByteArray AlrtFrom(const QString& id, const QString& nick, const QString& address, const QByteArray& text)
{
    return QStringLiteral("ALRT @Name: %1 (%2)\n@Address: %3\n@Key: NotYet\n@Alert: ").arg(id, nick, address).toUtf8()
           + text;
}
