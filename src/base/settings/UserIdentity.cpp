#include "base/settings/UserIdentity.h"

#include "base/settings/SettingsKeys.h"
#include "base/settings/SettingsStore.h"

UserIdentity::UserIdentity(SettingsStore& settings)
    : m_settings(&settings)
{
}

UserIdentity::Values UserIdentity::identity() const
{
    RecursiveLock g(m_lock);
    return Values{m_settings->readText(Keys::EmailAddress), m_settings->readText(Keys::NickName),
                  m_settings->readText(Keys::SecurityWord)};
}

QString UserIdentity::id() const { return readText(Keys::EmailAddress); }
QString UserIdentity::nickName() const { return readText(Keys::NickName); }

QString UserIdentity::readText(const SettingKey& key) const
{
    RecursiveLock g(m_lock);
    return m_settings->readText(key);
}

int UserIdentity::readInt(const SettingKey& key) const
{
    RecursiveLock g(m_lock);
    return m_settings->readInt(key);
}

void UserIdentity::writeText(const SettingKey& key, const QString& value)
{
    RecursiveLock g(m_lock);
    m_settings->writeText(key, value);
}

void UserIdentity::writeInt(const SettingKey& key, int value)
{
    RecursiveLock g(m_lock);
    m_settings->writeInt(key, value);
}

void UserIdentity::commitSecret(const SettingKey& key) NO_THREAD_SAFETY_ANALYSIS
{
    // The store guards its own memory; only the keyring's wait is left here.
    m_settings->commitSecret(key);
}
