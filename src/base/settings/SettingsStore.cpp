#include "base/settings/SettingsStore.h"

#include "base/keyring/SecretStore.h"
#include "base/settings/SettingsKeys.h"

#include <QCoreApplication>
#include <QThread>

#include <cstring>

namespace {

using T = SettingsStore::Type;

const std::vector<SettingsStore::KeyInfo> kKeys = {
    {Keys::EmailAddress, T::Text, 0, "", 0.f, false},
    {Keys::NickName, T::Text, 0, "", 0.f, false},
    {Keys::SecurityWord, T::Text, 0, "", 0.f, true},
    {Keys::SMTPServerName, T::Text, 0, "", 0.f, false},
    {Keys::POP3ServerName, T::Text, 0, "", 0.f, false},
    {Keys::POP3Account, T::Text, 0, "", 0.f, false},
    {Keys::POP3Password, T::Text, 0, "", 0.f, true},
    {Keys::requestDelay, T::Int, 20, nullptr, 0.f, false},
    {Keys::requestLoop, T::Int, 1, nullptr, 0.f, false},
    {Keys::useDirectory, T::Int, 1, nullptr, 0.f, false},
    {Keys::showMe, T::Int, 1, nullptr, 0.f, false},
    {Keys::directoryServerV2, T::Text, 0, Defaults::DirectoryServer, 0.f, false},
    {Keys::directoryServerPortV2, T::Int, Defaults::DirectoryServerPort, nullptr, 0.f, false},
    {Keys::DoNoDisturb, T::Int, 0, nullptr, 0.f, false},
    {Keys::playSounds, T::Int, 1, nullptr, 0.f, false},
    {Keys::chatColor, T::Int, 7895160, nullptr, 0.f, false},
    {Keys::fontFace, T::Text, 0, "MS Sans Serif", 0.f, false},
    {Keys::fontSize, T::Int, 1, nullptr, 0.f, false},
    {Keys::tabWidth, T::Int, 720, nullptr, 0.f, false},
    {Keys::loggingOn, T::Int, 1, nullptr, 0.f, false},
    {Keys::deleteLogsOnOpen, T::Int, 0, nullptr, 0.f, false},
    {Keys::lastDocument, T::Text, 0, "", 0.f, false},
    {Keys::column1Width, T::Int, -1, nullptr, 0.f, false},
    {Keys::column2Width, T::Int, -1, nullptr, 0.f, false},
    {Keys::listMode, T::Int, 1, nullptr, 0.f, false},
    {Keys::SendAlertAllGreen, T::Int, 1, nullptr, 0.f, false},
    {Keys::SplitAmount, T::Bytes, 0, nullptr, 0.3333f, false},
    {Keys::SplitAmount2, T::Bytes, 0, nullptr, 0.9f, false},
    {Keys::WindowLeft, T::Int, -1, nullptr, 0.f, false},
    {Keys::WindowTop, T::Int, -1, nullptr, 0.f, false},
    {Keys::WindowRight, T::Int, -1, nullptr, 0.f, false},
    {Keys::WindowBottom, T::Int, -1, nullptr, 0.f, false},
    {Keys::helpAddress, T::Text, 0, Defaults::HelpAddress, 0.f, false},
    {Keys::encryptChats, T::Int, 1, nullptr, 0.f, false},
    {Keys::IdentityKey, T::Text, 0, "", 0.f, true},
    {Keys::showNotifications, T::Int, 1, nullptr, 0.f, false},
};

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

const std::vector<SettingsStore::KeyInfo>& SettingsStore::keyTable() { return kKeys; }

const SettingsStore::KeyInfo* SettingsStore::findKey(QAnyStringView name)
{
    for (const KeyInfo& k : kKeys) {
        if (QAnyStringView::compare(name, QLatin1StringView(k.name), Qt::CaseInsensitive) == 0) return &k;
    }
    return nullptr;
}

SettingsStore::SettingsStore(const QString& organisation, const QString& application, const QString& keyringService)
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, organisation, application))
    , m_secrets(std::make_unique<SecretStore>(keyringService))
{
}

SettingsStore::SettingsStore(FileTag, const QString& iniPath, const QString& keyringService)
    : m_settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat))
    , m_secrets(std::make_unique<SecretStore>(keyringService))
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

QStringList SettingsStore::spellingsInFile(QAnyStringView key) const
{
    RecursiveLock g(m_mutex);
    m_settings->beginGroup(QString::fromLatin1(Section));
    const QStringList existing = m_settings->childKeys();
    m_settings->endGroup();
    QStringList found;
    for (const QString& e : existing) {
        if (QAnyStringView::compare(key, e, Qt::CaseInsensitive) == 0) found << e;
    }
    return found;
}

QString SettingsStore::canonical(QAnyStringView key) const
{
    // The file decides: a key is read and written under the spelling the file
    // already has for it (emailaddress= is the ID), so a write never adds a
    // second entry beside it. Only a key the file lacks takes the table's
    // spelling (or the one given). Should the file hold several, the table's
    // own comes first.
    const KeyInfo* k = findKey(key);
    const QString preferred = k ? QString::fromLatin1(k->name) : key.toString();
    const QStringList inFile = spellingsInFile(key);
    if (inFile.isEmpty() || inFile.contains(preferred)) return preferred;
    return inFile.first();
}

QString SettingsStore::sectionKey(QAnyStringView key) const
{
    return QString::fromLatin1(Section) + QLatin1Char('/') + canonical(key);
}

int SettingsStore::readInt(QAnyStringView key, int defaultValue) const
{
    RecursiveLock g(m_mutex);
    const QVariant v = m_settings->value(sectionKey(key));
    if (!v.isValid()) return defaultValue;
    bool ok = false;
    const int i = v.toInt(&ok);
    return ok ? i : defaultValue;
}

int SettingsStore::readInt(QAnyStringView key) const
{
    const KeyInfo* k = findKey(key);
    return readInt(key, k ? k->intDefault : 0);
}

QString SettingsStore::readText(QAnyStringView key, const QString& defaultValue) const
{
    const KeyInfo* k = findKey(key);
    if (k && k->secret) {
        const QString v = readSecret(QString::fromLatin1(k->name));
        return v.isNull() ? defaultValue : v;
    }
    RecursiveLock g(m_mutex);
    const QVariant v = m_settings->value(sectionKey(key));
    return v.isValid() ? v.toString() : defaultValue;
}

QString SettingsStore::readText(QAnyStringView key) const
{
    const KeyInfo* k = findKey(key);
    return readText(key, k && k->textDefault ? QString::fromUtf8(k->textDefault) : QString());
}

std::optional<QByteArray> SettingsStore::readBytes(QAnyStringView key) const
{
    RecursiveLock g(m_mutex);
    const QVariant v = m_settings->value(sectionKey(key));
    if (!v.isValid()) return std::nullopt;
    return v.toByteArray();
}

float SettingsStore::readFloat(QAnyStringView key) const
{
    const KeyInfo* k = findKey(key);
    float value = k ? k->floatDefault : 0.f;
    const auto bytes = readBytes(key);
    if (bytes && bytes->size() >= static_cast<qsizetype>(sizeof(float))) {
        std::memcpy(&value, bytes->constData(), sizeof(float));
    }
    return value;
}

void SettingsStore::writeInt(QAnyStringView key, int value)
{
    RecursiveLock g(m_mutex);
    m_settings->setValue(sectionKey(key), value);
    m_settings->sync();
}

void SettingsStore::writeText(QAnyStringView key, const QString& value)
{
    const KeyInfo* k = findKey(key);
    if (k && k->secret) {
        writeSecret(QString::fromLatin1(k->name), value);
        return;
    }
    RecursiveLock g(m_mutex);
    m_settings->setValue(sectionKey(key), value);
    m_settings->sync();
}

void SettingsStore::writeBytes(QAnyStringView key, const QByteArray& bytes)
{
    RecursiveLock g(m_mutex);
    m_settings->setValue(sectionKey(key), bytes);
    m_settings->sync();
}

void SettingsStore::writeFloat(QAnyStringView key, float value)
{
    QByteArray bytes(sizeof(float), '\0');
    std::memcpy(bytes.data(), &value, sizeof(float));
    writeBytes(key, bytes);
}

bool SettingsStore::contains(QAnyStringView key) const
{
    const KeyInfo* k = findKey(key);
    RecursiveLock g(m_mutex);
    if (k && k->secret && m_secretCache.contains(QString::fromLatin1(k->name))) return true;
    return m_settings->contains(sectionKey(key));
}

void SettingsStore::remove(QAnyStringView key)
{
    RecursiveLock g(m_mutex);
    // Every spelling: none of them may come back as the value afterwards.
    for (const QString& spelling : spellingsInFile(key)) m_settings->remove(sectionKey(spelling));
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
    const QVariant v = m_settings->value(sectionKey(canonicalKey));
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

void SettingsStore::stageSecret(QAnyStringView key, const QString& value)
{
    const KeyInfo* k = findKey(key);
    if (!k || !k->secret) {
        writeText(key, value);
        return;
    }
    RecursiveLock g(m_mutex);
    m_secretCache.insert(QString::fromLatin1(k->name), value);
}

void SettingsStore::commitSecret(QAnyStringView key)
{
    const KeyInfo* k = findKey(key);
    if (k && k->secret) storeSecret(QString::fromLatin1(k->name));
}

void SettingsStore::storeSecret(const QString& canonicalKey)
{
    QString value;
    bool useKeyring = false;
    {
        RecursiveLock g(m_mutex);
        value = m_secretCache.value(canonicalKey);
        useKeyring = isUiThread() && !m_keyringFailed;
    }
    const SecretStore::Result r = useKeyring ? m_secrets->write(canonicalKey, value) : SecretStore::Result::Unavailable;
    std::function<void()> warn;
    {
        RecursiveLock g(m_mutex);
        if (r == SecretStore::Result::Unavailable) m_keyringFailed = true;
        // A plain value from an older file moves to the keyring: it leaves
        // the file only once the keyring holds the secret, so a run without
        // a keyring never loses what the file had.
        if (r == SecretStore::Result::Ok) {
            const QStringList spellings = spellingsInFile(canonicalKey);
            for (const QString& spelling : spellings) m_settings->remove(sectionKey(spelling));
            if (!spellings.isEmpty()) m_settings->sync();
        }
        if (r == SecretStore::Result::Unavailable && !value.isEmpty() && !m_keyringWarned) {
            m_keyringWarned = true;
            warn = m_keyringUnavailable;
        }
    }
    if (warn) warn();
}

void SettingsStore::loadSecrets()
{
    for (const KeyInfo& k : kKeys) {
        if (k.secret) readSecret(QString::fromLatin1(k.name));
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
