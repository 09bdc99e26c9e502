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
//
// The public half of a key that was kept (keyring or file) is recorded in
// the settings (IdentityPublicKey, b64u). When it is recorded, the keyring
// cannot be reached and no file holds the key, no new key is made: the key
// is Locked in the keyring for now, and the program runs without one (plain)
// until the keyring answers. A key kept nowhere is not recorded.
struct StoredIdentityKey {
    enum class Where { Keyring, File, ThisRunOnly, Locked };
    std::shared_ptr<IdentityKey> key;  // null when Locked, or when libsodium cannot run
    Where where = Where::ThisRunOnly;
    // The key is new and had to go to the file (or nowhere), or it is locked
    // away: the user is told once.
    bool tellUser = false;
};

// The user's identity key: the stored one, else (unless one is recorded and
// the keyring did not answer) a new one, stored. UI thread (it may ask the
// keyring), after the settings store has loaded its secrets.
StoredIdentityKey LoadOrCreateIdentityKey(SettingsStore& settings, const QString& keyFile);
// The key the keyring holds, asked again after it could not be reached; null
// while it still cannot be, or when it holds none. A key found is recorded.
std::shared_ptr<IdentityKey> RereadIdentityKey(SettingsStore& settings);
// The public key recorded in the settings; empty for none.
QByteArray RecordedPublicKey(const SettingsStore& settings);

// The text stored for a key, and back (nothing for another text).
QString EncodeIdentitySecret(const IdentityKey& key);
std::unique_ptr<IdentityKey> DecodeIdentitySecret(QStringView text);

// The key of a key file; null when there is none, it is not a regular file
// of this user, or it does not hold a key. A file others may read is made
// private first.
std::unique_ptr<IdentityKey> ReadIdentityKeyFile(const QString& path);
// Writes the key file with mode 0600 (replacing one that is there); false on failure.
bool WriteIdentityKeyFile(const QString& path, const IdentityKey& key);
