#pragma once

#include "base/settings/SettingKey.h"
#include "base/threads/ThreadSafety.h"

#include <QString>

class SettingsStore;

// The user's identity and the mail and directory settings, which the UI
// thread and the worker threads share. Every read and write of them goes
// through this object, under IdentityLock, so a worker never sees an ID
// from one edit and a security word from another.
//
// Secrets are never written with the lock held: storing one may wait for the
// keyring (a nested event loop) or ask the user, and a worker must not stop
// behind that. Callers take the values under the lock, release it, then
// store the secrets (commitSecret).
class UserIdentity
{
public:
    explicit UserIdentity(SettingsStore& settings);
    UserIdentity(const UserIdentity&) = delete;
    UserIdentity& operator=(const UserIdentity&) = delete;

    RecursiveMutex& IdentityLock() const RETURN_CAPABILITY(m_lock) { return m_lock; }

    struct Values {
        QString id, nickName, securityWord;
    };
    // ID, nick name and security word, read together.
    Values identity() const;
    QString id() const;
    QString nickName() const;

    // One guarded setting, under the lock.
    QString readText(const SettingKey& key) const;
    int readInt(const SettingKey& key) const;
    void writeText(const SettingKey& key, const QString& value);
    void writeInt(const SettingKey& key, int value);
    // Stores a secret staged under the lock (SettingsStore::stageSecret) in
    // the keyring; called once the lock is released.
    void commitSecret(const SettingKey& key) EXCLUDES(m_lock);

    // Several guarded reads or writes that must agree: f(SettingsStore&)
    // runs under the lock. Nothing in f may open a dialog or store a secret.
    template <typename F>
    auto locked(F&& f) const
    {
        RecursiveLock g(m_lock);
        return f(*m_settings);
    }

private:
    mutable RecursiveMutex m_lock;
    SettingsStore* m_settings PT_GUARDED_BY(m_lock);
};
