#pragma once

#include <QString>

// What the keyring module (parlino-keyring, QtKeychain and the Secret
// Service) offers. Each call runs a short local event loop, so it belongs on
// the UI thread; a keyring that does not answer within a few seconds counts
// as unavailable.
class KeyringBackend
{
public:
    enum class Result { Ok, NotFound, Unavailable };

    virtual Result read(const QString& service, const QString& key, QString* value) = 0;
    // An empty value deletes the entry.
    virtual Result write(const QString& service, const QString& key, const QString& value) = 0;

protected:
    ~KeyringBackend() = default;
};

namespace KeyringModule {
inline constexpr char Name[] = "parlino-keyring";
// KeyringBackend* parlino_keyring_backend(): the module's one backend, which
// lives as long as the process.
inline constexpr char Entry[] = "parlino_keyring_backend";
using GetFunction = KeyringBackend* (*)();
}  // namespace KeyringModule
