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
    m_locked = stored.where == StoredIdentityKey::Where::Locked;
    m_recorded = RecordedPublicKey(m_settings);
    m_sinceAsked.start();
    m_known.load(KnownKeysPath(dataFolder));
    return stored;
}

bool SecurityService::enabled() const { return m_settings.readInt(Keys::encryptChats) != 0; }

std::shared_ptr<const IdentityKey> SecurityService::linkIdentity()
{
    if (locked()) askKeyringAgain();
    return enabled() ? m_key : nullptr;
}

void SecurityService::askKeyringAgain()
{
    if (!locked() || m_askScheduled) return;
    if (m_sinceAsked.isValid() && m_sinceAsked.elapsed() < RetryLockedMs) return;
    m_askScheduled = true;
    // Not inside the caller: the keyring's answer is waited for in a loop of
    // its own, which must not run inside a connection's handler.
    QMetaObject::invokeMethod(
        &m_context, [this] { retryLocked(); }, Qt::QueuedConnection);
}

void SecurityService::retryLocked()
{
    m_askScheduled = false;
    m_sinceAsked.restart();
    if (!locked()) return;
    if (std::shared_ptr<IdentityKey> key = RereadIdentityKey(m_settings)) {
        m_key = std::move(key);
        m_locked = false;
        m_recorded = m_key->publicKey();
    }
}

QByteArray SecurityService::publicKey() const { return m_key ? m_key->publicKey() : QByteArray(); }

QString SecurityService::ownFingerprint() const
{
    if (m_key) return Fingerprint(m_key->publicKey());
    return locked() && !m_recorded.isEmpty() ? Fingerprint(m_recorded) : QString();
}

// Whole days, rounded down: a clock value of 200000 seconds gives day 2.
qint64 SecurityService::today() const { return static_cast<qint64>(m_clock.now()) / 86400; }

KnownKeys::Check SecurityService::checkAndRemember(const QString& id, const QByteArray& key)
{
    const KnownKeys::Check check = m_known.check(id, key);
    // A changed key must not be stored here, or the next check would find it known and the warning
    // would be gone; accept() stores it.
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
