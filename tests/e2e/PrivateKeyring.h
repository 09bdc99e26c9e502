#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A session bus and a keyring of their own, unlocked, as at a desk: what a
// program started with DBUS_SESSION_BUS_ADDRESS=address() keeps its secrets
// in. Both daemons end when it goes.
class PrivateKeyring
{
public:
    ~PrivateKeyring();
    // False, with the reason, when a daemon is missing or does not come up.
    bool start(QString* why);
    const QString& address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QString m_address;
    QProcess m_bus;
    QProcess m_keyring;
};
