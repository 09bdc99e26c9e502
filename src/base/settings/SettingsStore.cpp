#include "base/settings/SettingsStore.h"

#include "base/keyring/SecretStore.h"
#include "base/settings/SettingsKeys.h"

#include <QCoreApplication>
#include <QThread>

#include <cstring>

namespace {

const QString kRecentGroup = QStringLiteral("Recent File List");
const QString kBarSettings = QStringLiteral("BarSettings");
constexpr int kRecentCount = 4;

// Keyring jobs need the Qt event loop of the UI thread.
bool isUiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

QString SpacesToUnderscores(QString text)
{
    text.replace(QLatin1Char(' '), QLatin1Char('_'));
    return text;
}

SettingsStore::SettingsStore(const QString& organisation, const QString& application, const QString& keyringService)
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, organisation, application))
    , m_secrets(std::make_unique<SecretStore>(nullptr, keyringService))
{
}

SettingsStore::SettingsStore(FileTag, const QString& iniPath, const QString& keyringService)
    : m_settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat))
    , m_secrets(std::make_unique<SecretStore>(nullptr, keyringService))
{
}

std::unique_ptr<SettingsStore> SettingsStore::onFile(const QString& iniPath, const QString& keyringService)
{
    return std::unique_ptr<SettingsStore>(new SettingsStore(FileTag{}, iniPath, keyringService));
}

SettingsStore::~SettingsStore()
{
    RecursiveLock g(m_mutex);
    m_settings->sync();
}

QStringList SettingsStore::spellingsInFile(QAnyStringView name) const
{
    RecursiveLock g(m_mutex);
    m_settings->beginGroup(QString::fromLatin1(Section));
    const QStringList existing = m_settings->childKeys();
    m_settings->endGroup();
    QStringList found;
    for (const QString& e : existing) {
        if (QAnyStringView::compare(name, e, Qt::CaseInsensitive) == 0) found << e;
    }
    return found;
}

QString SettingsStore::canonical(const char* name) const
{
    // The file decides: a key is read and written under the spelling the file
    // already has for it (emailaddress= is the ID), so a write never adds a
    // second entry beside it. Only a key the file lacks takes the key's own
    // spelling. Should the file hold several, the key's own comes first.
    const QString preferred = QString::fromLatin1(name);
    const QStringList inFile = spellingsInFile(preferred);
    if (inFile.isEmpty() || inFile.contains(preferred)) return preferred;
    return inFile.first();
}

QString SettingsStore::sectionKey(const char* name) const
{
    return QString::fromLatin1(Section) + QLatin1Char('/') + canonical(name);
}

int SettingsStore::readInt(const SettingKey& key, int defaultValue) const
{
    RecursiveLock g(m_mutex);
    const QVariant v = m_settings->value(sectionKey(key.name));
    if (!v.isValid()) return defaultValue;
    bool ok = false;
    const int i = v.toInt(&ok);
    return ok ? i : defaultValue;
}

int SettingsStore::readInt(const SettingKey& key) const { return readInt(key, key.intDefault); }

QString SettingsStore::readText(const SettingKey& key, const QString& defaultValue) const
{
    if (key.secret) {
        const QString v = readSecret(QString::fromLatin1(key.name));
        return v.isNull() ? defaultValue : v;
    }
    RecursiveLock g(m_mutex);
    const QVariant v = m_settings->value(sectionKey(key.name));
    return v.isValid() ? v.toString() : defaultValue;
}

QString SettingsStore::readText(const SettingKey& key) const
{
    return readText(key, key.textDefault ? QString::fromUtf8(key.textDefault) : QString());
}

std::optional<QByteArray> SettingsStore::readBytes(const SettingKey& key) const
{
    RecursiveLock g(m_mutex);
    const QVariant v = m_settings->value(sectionKey(key.name));
    if (!v.isValid()) return std::nullopt;
    return v.toByteArray();
}

float SettingsStore::readFloat(const SettingKey& key) const
{
    float value = key.floatDefault;
    const auto bytes = readBytes(key);
    if (bytes && bytes->size() >= static_cast<qsizetype>(sizeof(float))) {
        std::memcpy(&value, bytes->constData(), sizeof(float));
    }
    return value;
}

void SettingsStore::writeInt(const SettingKey& key, int value)
{
    RecursiveLock g(m_mutex);
    m_settings->setValue(sectionKey(key.name), value);
    m_settings->sync();
}

void SettingsStore::writeText(const SettingKey& key, const QString& value)
{
    if (key.secret) {
        writeSecret(QString::fromLatin1(key.name), value);
        return;
    }
    RecursiveLock g(m_mutex);
    m_settings->setValue(sectionKey(key.name), value);
    m_settings->sync();
}

void SettingsStore::writeBytes(const SettingKey& key, const QByteArray& bytes)
{
    RecursiveLock g(m_mutex);
    m_settings->setValue(sectionKey(key.name), bytes);
    m_settings->sync();
}

void SettingsStore::writeFloat(const SettingKey& key, float value)
{
    QByteArray bytes(sizeof(float), '\0');
    std::memcpy(bytes.data(), &value, sizeof(float));
    writeBytes(key, bytes);
}

bool SettingsStore::contains(const SettingKey& key) const
{
    RecursiveLock g(m_mutex);
    if (key.secret && m_secretCache.contains(QString::fromLatin1(key.name))) return true;
    return m_settings->contains(sectionKey(key.name));
}

void SettingsStore::remove(const SettingKey& key)
{
    RecursiveLock g(m_mutex);
    // Every spelling: none of them may come back as the value afterwards.
    for (const QString& spelling : spellingsInFile(QLatin1StringView(key.name))) {
        m_settings->remove(QString::fromLatin1(Section) + QLatin1Char('/') + spelling);
    }
    m_settings->sync();
}

QStringList SettingsStore::recentFiles() const
{
    RecursiveLock g(m_mutex);
    QStringList files;
    for (int i = 1; i <= kRecentCount; ++i) {
        const QString f = m_settings->value(kRecentGroup + QStringLiteral("/File%1").arg(i)).toString();
        if (!f.isEmpty()) files << f;
    }
    return files;
}

void SettingsStore::setRecentFiles(const QStringList& files)
{
    RecursiveLock g(m_mutex);
    m_settings->remove(kRecentGroup);
    for (int i = 0; i < files.size() && i < kRecentCount; ++i) {
        m_settings->setValue(kRecentGroup + QStringLiteral("/File%1").arg(i + 1), files[i]);
    }
    m_settings->sync();
}

QByteArray SettingsStore::barSettings() const
{
    RecursiveLock g(m_mutex);
    return m_settings->value(kBarSettings + QStringLiteral("/State")).toByteArray();
}

void SettingsStore::setBarSettings(const QByteArray& state)
{
    RecursiveLock g(m_mutex);
    m_settings->setValue(kBarSettings + QStringLiteral("/State"), state);
    m_settings->sync();
}

QString SettingsStore::plainSecretLocked(const QString& canonicalKey) const
{
    const QVariant v = m_settings->value(sectionKey(canonicalKey.toLatin1().constData()));
    return v.isValid() ? v.toString() : QString();
}

QString SettingsStore::readSecret(const QString& canonicalKey) const
{
    bool askKeyring = false;
    {
        RecursiveLock g(m_mutex);
        if (auto it = m_secretCache.constFind(canonicalKey); it != m_secretCache.constEnd()) return *it;
        askKeyring = isUiThread() && !m_keyringFailed;
    }
    // The keyring is asked without holding the store's lock, so other threads
    // reading plain keys never wait for it.
    QString value;
    const SecretStore::Result r = askKeyring ? m_secrets->read(canonicalKey, &value) : SecretStore::Result::Unavailable;
    RecursiveLock g(m_mutex);
    if (askKeyring && r == SecretStore::Result::Unavailable) m_keyringFailed = true;
    // Nothing in the keyring: a plain value from an older settings file is still honoured.
    if (r != SecretStore::Result::Ok) value = plainSecretLocked(canonicalKey);
    if (isUiThread()) m_secretCache.insert(canonicalKey, value);
    return value;
}

void SettingsStore::writeSecret(const QString& canonicalKey, const QString& value)
{
    {
        RecursiveLock g(m_mutex);
        m_secretCache.insert(canonicalKey, value);
    }
    storeSecret(canonicalKey);
}

void SettingsStore::stageSecret(const SettingKey& key, const QString& value)
{
    if (!key.secret) {
        writeText(key, value);
        return;
    }
    RecursiveLock g(m_mutex);
    m_secretCache.insert(QString::fromLatin1(key.name), value);
}

void SettingsStore::commitSecret(const SettingKey& key)
{
    if (key.secret) storeSecret(QString::fromLatin1(key.name));
}

void SettingsStore::forgetSecret(const SettingKey& key)
{
    if (!key.secret) return;
    QString held;
    {
        RecursiveLock g(m_mutex);
        held = m_secretCache.take(QString::fromLatin1(key.name));
    }
    WipeSecretText(held);
}

void WipeSecretText(QString& text)
{
    if (!text.isEmpty() && text.isDetached())
        explicit_bzero(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

void SettingsStore::storeSecret(const QString& canonicalKey)
{
    QString value;
    bool toKeyring = false;
    {
        RecursiveLock g(m_mutex);
        value = m_secretCache.value(canonicalKey);
        toKeyring = isUiThread() && !m_keyringFailed;
    }
    const SecretStore::Result r = toKeyring ? m_secrets->write(canonicalKey, value) : SecretStore::Result::Unavailable;
    std::function<void()> warn;
    {
        RecursiveLock g(m_mutex);
        if (r == SecretStore::Result::Unavailable) m_keyringFailed = true;
        // A plain value from an older file moves to the keyring: it leaves
        // the file only once the keyring holds the secret, so a run without
        // a keyring never loses what the file had.
        if (r == SecretStore::Result::Ok) {
            const QStringList spellings = spellingsInFile(canonicalKey);
            for (const QString& spelling : spellings) {
                m_settings->remove(QString::fromLatin1(Section) + QLatin1Char('/') + spelling);
            }
            if (!spellings.isEmpty()) m_settings->sync();
        }
        if (r == SecretStore::Result::Unavailable && !value.isEmpty() && !m_keyringWarned) {
            m_keyringWarned = true;
            warn = m_keyringUnavailable;
        }
    }
    if (warn) warn();
}

void SettingsStore::useKeyring(KeyringClient* keyring) { m_secrets->setClient(keyring); }

std::optional<QString> SettingsStore::rereadSecret(const SettingKey& key)
{
    if (!key.secret || !isUiThread()) return std::nullopt;
    const QString name = QString::fromLatin1(key.name);
    QString value;
    const SecretStore::Result r = m_secrets->read(name, &value);
    if (r == SecretStore::Result::Unavailable) return std::nullopt;
    RecursiveLock g(m_mutex);
    // It answers again: later reads and writes go to it as well.
    m_keyringFailed = false;
    if (r != SecretStore::Result::Ok) value = plainSecretLocked(name);
    m_secretCache.insert(name, value);
    return value;
}

void SettingsStore::loadSecrets()
{
    for (const SettingKey* k : {&Keys::SecurityWord, &Keys::POP3Password, &Keys::SMTPPassword}) {
        readSecret(QString::fromLatin1(k->name));
    }
}

void SettingsStore::setKeyringUnavailableHandler(std::function<void()> handler)
{
    RecursiveLock g(m_mutex);
    m_keyringUnavailable = std::move(handler);
}

bool SettingsStore::keyringAvailable() const
{
    RecursiveLock g(m_mutex);
    return !m_keyringFailed;
}

QString SettingsStore::fileName() const
{
    RecursiveLock g(m_mutex);
    return m_settings->fileName();
}

void SettingsStore::sync()
{
    RecursiveLock g(m_mutex);
    m_settings->sync();
}
