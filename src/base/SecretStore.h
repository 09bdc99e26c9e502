#pragma once

#include "base/modules/KeyringModule.h"

#include <QString>

// Synchronous access to the desktop keyring (Secret Service through QtKeychain,
// in the keyring module, loaded at the first call) for the program's secrets.
// Each call runs a short local event loop, so it belongs on the UI thread; a
// keyring that does not answer within a few seconds, or a missing module,
// counts as unavailable.
class SecretStore
{
public:
    using Result = KeyringBackend::Result;

    explicit SecretStore(QString service);

    Result read(const QString& key, QString* value) const;
    // An empty value deletes the entry.
    Result write(const QString& key, const QString& value) const;

    const QString& service() const { return m_service; }

private:
    QString m_service;
};
