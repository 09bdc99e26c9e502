#pragma once

#include "security/KeyStorage.h"
#include "security/KnownKeys.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class Clock;
class IdentityKey;
class SettingsStore;

// The user's security as the connections see it: the identity key (loaded
// or made at start-up), whether encryption is on (the setting encryptChats),
// and the keys remembered for each ID. UI thread only.
class SecurityService
{
public:
    SecurityService(SettingsStore& settings, const Clock& clock);
    ~SecurityService();
    SecurityService(const SecurityService&) = delete;
    SecurityService& operator=(const SecurityService&) = delete;

    // Start-up, once the secrets are loaded: the key from the keyring or the
    // key file in the data folder (made when there is none, unless a key is
    // recorded and the keyring did not answer: then it is locked) and the
    // known keys beside it. The result says where the key went and whether
    // the user is to be told.
    StoredIdentityKey load(const QString& dataFolder);

    // What a connection hands its link: null while encryption is off or
    // there is no key, so the connection speaks plain. While the key is
    // locked in the keyring, asking for it asks the keyring again (from the
    // event loop, at most once every RetryLockedMs); this connection goes
    // plain, those after the keyring answered get the key.
    std::shared_ptr<const IdentityKey> linkIdentity();
    bool enabled() const;
    bool hasKey() const { return m_key != nullptr; }
    // The key is recorded but the keyring holding it did not answer yet.
    bool locked() const { return !m_key && m_locked; }
    // Windows say in words whether a connection is encrypted: encryption is
    // on, with a key, or with one locked away (its connections go plain).
    bool tellsState() const { return enabled() && (m_key || m_locked); }
    // Asks the keyring again for a locked key, from the event loop (rate limited).
    void askKeyringAgain();
    QByteArray publicKey() const;
    // The key's fingerprint; while it is locked, the recorded key's.
    QString ownFingerprint() const;

    static constexpr int RetryLockedMs = 60'000;

    KnownKeys& knownKeys() { return m_known; }
    // The peer's key for the ID: New and Known keys are remembered (as seen
    // today); a Changed one is left for the user to decide.
    KnownKeys::Check checkAndRemember(const QString& id, const QByteArray& key);
    // The user accepted the key (a changed one replaces the old).
    void accept(const QString& id, const QByteArray& key);
    qint64 today() const;

    // Keys belong to contacts: what a peer names itself by (an ID, or an
    // address standing for one) is looked up among the contacts of the open
    // list, ID first, then address; the contact's ID is whose key is checked
    // and remembered. With no such contact, the token itself. The
    // application sets the lookup (null: every token is its own).
    using OwnerLookup = std::function<QString(const QString& token)>;
    void setKeyOwnerLookup(OwnerLookup lookup) { m_ownerLookup = std::move(lookup); }
    QString keyOwnerFor(const QString& token) const;
    // A key is known for the owner: it encrypted before.
    bool keyKnownFor(const QString& owner) const { return !owner.isEmpty() && m_known.hasKey(owner); }

    // The user chose "Continue Unencrypted" in a chat with the person: alerts
    // and files to and from them may go plain while that chat lasts.
    void allowPlain(const QString& owner, const void* chat);
    void withdrawPlain(const void* chat);
    bool plainAllowed(const QString& owner) const;

    static QString KeyFilePath(const QString& dataFolder);
    static QString KnownKeysPath(const QString& dataFolder);

private:
    SettingsStore& m_settings;
    const Clock& m_clock;
    void retryLocked();

    std::shared_ptr<const IdentityKey> m_key;
    KnownKeys m_known;
    OwnerLookup m_ownerLookup;
    // (chat, owner) for each chat whose user went on unencrypted: one per connection.
    std::vector<std::pair<const void*, QString>> m_plainAllowed;
    bool m_locked = false;
    QByteArray m_recorded;
    QElapsedTimer m_sinceAsked;
    bool m_askScheduled = false;
    // The retries' context: a retry never outlives the service.
    QObject m_context;
};
