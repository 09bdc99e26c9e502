#pragma once

#include <QString>

#include <memory>

class IdentityKey;
class SettingsStore;

// Where the identity key's secret half is kept: in the desktop keyring
// (the settings store's secret "IdentityKey", service "Parlino"), or, with no
// keyring, in a file of mode 0600 in the data folder:
//
//   # Parlino identity key: keep this file secret.
//   ed25519-seed:SEED                    SEED: 32 bytes, base64url, no padding
//
// The keyring holds the same "ed25519-seed:SEED" text. A key found in the
// file stays there (the keyring is not written at start for it); a copy in
// the file of a key the keyring holds goes.
struct StoredIdentityKey {
    enum class Where { Keyring, File, ThisRunOnly };
    std::shared_ptr<IdentityKey> key;  // null only when libsodium cannot run
    Where where = Where::ThisRunOnly;
    // The key is new and had to go to the file (or nowhere): the user is told once.
    bool tellUser = false;
};

// The user's identity key: the stored one, else a new one, stored. UI thread
// (it may ask the keyring), after the settings store has loaded its secrets.
StoredIdentityKey LoadOrCreateIdentityKey(SettingsStore& settings, const QString& keyFile);

// The text stored for a key, and back (nothing for another text).
QString EncodeIdentitySecret(const IdentityKey& key);
std::unique_ptr<IdentityKey> DecodeIdentitySecret(QStringView text);

// The key of a key file; null when there is none, it is not a regular file
// of this user, or it does not hold a key. A file others may read is made
// private first.
std::unique_ptr<IdentityKey> ReadIdentityKeyFile(const QString& path);
// Writes the key file with mode 0600 (replacing one that is there); false on failure.
bool WriteIdentityKeyFile(const QString& path, const IdentityKey& key);
