#pragma once

#include "base/keyring/KeyringWire.h"

#include <QString>

// Synchronous access to the desktop keyring (Secret Service through QtKeychain,
// in the keyring helper the program starts at the first call, see
// base/KeyringClient.h) for the program's secrets. Each call runs a short
// local event loop, so it belongs on the UI thread; a keyring that does not
// answer within a few seconds, or a helper that cannot be run, counts as
// unavailable.
class SecretStore
{
public:
    using Result = KeyringWire::Result;

    explicit SecretStore(QString service);

    Result read(const QString& key, QString* value) const;
    // An empty value deletes the entry.
    Result write(const QString& key, const QString& value) const;

    const QString& service() const { return m_service; }

private:
    QString m_service;
};
