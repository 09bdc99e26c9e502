#pragma once

#include <QString>

// Synchronous access to the desktop keyring (Secret Service through QtKeychain)
// for the program's two secrets. Each call runs a short local event loop, so it
// belongs on the UI thread; a keyring that does not answer within a few seconds
// counts as unavailable.
class SecretStore
{
public:
    enum class Result { Ok, NotFound, Unavailable };

    explicit SecretStore(QString service);

    Result read(const QString& key, QString* value) const;
    // An empty value deletes the entry.
    Result write(const QString& key, const QString& value) const;

    const QString& service() const { return m_service; }

private:
    QString m_service;
};
