#include "security/SecurityService.h"

#include "base/platform/Services.h"
#include "base/settings/SettingsStore.h"
#include "security/Fingerprint.h"
#include "security/IdentityKey.h"
#include "security/SecurityKeys.h"

#include <QDir>

#include <algorithm>

SecurityService::SecurityService(SettingsStore& settings, const Clock& clock)
    : m_settings(settings)
    , m_clock(clock)
{
}

SecurityService::~SecurityService() = default;

QString SecurityService::KeyFilePath(const QString& dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("identity-key"));
}

QString SecurityService::KnownKeysPath(const QString& dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("known-keys"));
}

StoredIdentityKey SecurityService::load(const QString& dataFolder)
{
    QDir().mkpath(dataFolder);
    StoredIdentityKey stored = LoadOrCreateIdentityKey(m_settings, KeyFilePath(dataFolder));
    m_key = stored.key;
    m_known.load(KnownKeysPath(dataFolder));
    return stored;
}

bool SecurityService::enabled() const { return m_settings.readInt(Keys::encryptChats) != 0; }

std::shared_ptr<const IdentityKey> SecurityService::linkIdentity() const { return enabled() ? m_key : nullptr; }

QByteArray SecurityService::publicKey() const { return m_key ? m_key->publicKey() : QByteArray(); }

QString SecurityService::ownFingerprint() const { return m_key ? Fingerprint(m_key->publicKey()) : QString(); }

qint64 SecurityService::today() const { return static_cast<qint64>(m_clock.now()) / 86400; }

KnownKeys::Check SecurityService::checkAndRemember(const QString& id, const QByteArray& key)
{
    const KnownKeys::Check check = m_known.check(id, key);
    if (check.verdict != KnownKeys::Verdict::Changed) m_known.remember(id, key, today());
    return check;
}

void SecurityService::accept(const QString& id, const QByteArray& key) { m_known.remember(id, key, today()); }

QString SecurityService::keyOwnerFor(const QString& token) const
{
    if (token.isEmpty() || !m_ownerLookup) return token;
    const QString owner = m_ownerLookup(token);
    return owner.isEmpty() ? token : owner;
}

void SecurityService::allowPlain(const QString& owner, const void* chat)
{
    withdrawPlain(chat);
    if (!owner.isEmpty()) m_plainAllowed.emplace_back(chat, owner);
}

void SecurityService::withdrawPlain(const void* chat)
{
    std::erase_if(m_plainAllowed, [chat](const auto& entry) { return entry.first == chat; });
}

bool SecurityService::plainAllowed(const QString& owner) const
{
    return std::any_of(m_plainAllowed.begin(), m_plainAllowed.end(),
                       [&owner](const auto& entry) { return entry.second.compare(owner, Qt::CaseInsensitive) == 0; });
}
