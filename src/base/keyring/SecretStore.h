#pragma once

#include "base/keyring/KeyringWire.h"

#include <QString>

class KeyringClient;

// Synchronous access to the desktop keyring (Secret Service through QtKeychain,
// in the keyring helper the client starts at the first call, see
// base/keyring/KeyringClient.h) for the program's secrets, as entries of one
// service. Each call runs a short local event loop, so it belongs on the
// client's thread (the UI thread); a keyring that does not answer within a few
// seconds, a helper that cannot be run, or no client, counts as unavailable.
class SecretStore
{
public:
    using Result = KeyringWire::Result;

    // client may be null (no keyring for now) and is set later with setClient.
    SecretStore(KeyringClient* client, QString service);
    void setClient(KeyringClient* client) { m_client = client; }

    Result read(const QString& key, QString* value) const;
    // An empty value deletes the entry.
    Result write(const QString& key, const QString& value) const;

    const QString& service() const { return m_service; }

private:
    KeyringClient* m_client;
    QString m_service;
};
