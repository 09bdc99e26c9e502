#pragma once

#include "base/settings/SettingKey.h"
#include "base/threads/ThreadSafety.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QHash>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class KeyringClient;
class SecretStore;

// The per-user settings of the program: one section "Version 1.0" of an INI
// file (QSettings, organisation "TavrinSystems", application "Kibbit"), plus
// the "Recent File List" and "BarSettings" groups beside it. Integers, texts and
// raw bytes; keys (SettingKey, declared by the part of the program that owns
// them) match without regard to case, against the spellings the file already
// holds (see canonical()). Secret keys go to the desktop keyring and never
// into the file.
//
// Reads and writes of plain keys are safe from any thread. Keyring traffic runs
// on the thread that owns the store (the UI thread); other threads read the
// secrets from memory, filled by loadSecrets() at start-up.
class SettingsStore
{
public:
    // organisation/application select the file; keyringService names the
    // entries in the desktop keyring.
    explicit SettingsStore(const QString& organisation = QStringLiteral("TavrinSystems"),
                           const QString& application = QStringLiteral("Kibbit"),
                           const QString& keyringService = QStringLiteral("Parlino"));
    // A store on an explicit INI file (tests, tools).
    static std::unique_ptr<SettingsStore> onFile(const QString& iniPath,
                                                 const QString& keyringService = QStringLiteral("Parlino"));
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    int readInt(const SettingKey& key, int defaultValue) const;
    int readInt(const SettingKey& key) const;  // the key's default
    QString readText(const SettingKey& key, const QString& defaultValue) const;
    QString readText(const SettingKey& key) const;  // the key's default
    std::optional<QByteArray> readBytes(const SettingKey& key) const;
    // A raw 4-byte float (SplitAmount, SplitAmount2): the first four bytes of the
    // stored value, or the key's default when absent or shorter.
    float readFloat(const SettingKey& key) const;

    void writeInt(const SettingKey& key, int value);
    void writeText(const SettingKey& key, const QString& value);
    void writeBytes(const SettingKey& key, const QByteArray& bytes);
    void writeFloat(const SettingKey& key, float value);
    bool contains(const SettingKey& key) const;
    void remove(const SettingKey& key);

    // "Recent File List": File1..File4, newest first.
    QStringList recentFiles() const;
    void setRecentFiles(const QStringList& files);
    // "BarSettings": the main window's toolbar and dock layout.
    QByteArray barSettings() const;
    void setBarSettings(const QByteArray& state);

    // A secret in two steps, so a lock the caller holds for the new values is
    // never held while the keyring is busy: stageSecret changes the value in
    // memory (every reader sees it at once), commitSecret stores the staged
    // value in the keyring (UI thread; it may wait for the keyring and, the
    // first time it is missing, tell the user). writeText does both.
    void stageSecret(const SettingKey& key, const QString& value);
    void commitSecret(const SettingKey& key);
    // A secret read once and kept elsewhere from then on (the identity key's
    // seed): the store's copy in memory is wiped and dropped, so the next
    // read asks the keyring again. The caller wipes its own (WipeSecretText).
    void forgetSecret(const SettingKey& key);

    // The desktop keyring the secrets go to (the application object's
    // client; null: none, each secret is kept for the run only).
    void useKeyring(KeyringClient* keyring);
    // Reads the secrets that worker threads read (the security word, the
    // mail passwords) from the keyring into memory (UI thread, at start-up).
    void loadSecrets();
    // Asks the keyring again for one secret (UI thread), also after it could
    // not be reached: the value (empty when it holds none), or nothing while
    // it still cannot be reached.
    std::optional<QString> rereadSecret(const SettingKey& key);
    // Called once per run, the first time a secret cannot be kept in the keyring.
    void setKeyringUnavailableHandler(std::function<void()> handler);
    bool keyringAvailable() const;

    QString fileName() const;
    void sync();

    static constexpr char Section[] = "Version 1.0";

private:
    struct FileTag {
    };
    SettingsStore(FileTag, const QString& iniPath, const QString& keyringService);

    // The spelling a key is read and written under, and every spelling of it
    // the file holds (without regard to case).
    QString canonical(const char* name) const;
    QStringList spellingsInFile(QAnyStringView name) const;
    QString sectionKey(const char* name) const;
    QString readSecret(const QString& canonicalKey) const;
    QString plainSecretLocked(const QString& canonicalKey) const REQUIRES(m_mutex);
    void writeSecret(const QString& canonicalKey, const QString& value);
    void storeSecret(const QString& canonicalKey);

    mutable RecursiveMutex m_mutex;
    std::unique_ptr<QSettings> m_settings PT_GUARDED_BY(m_mutex);
    std::unique_ptr<SecretStore> m_secrets;
    mutable QHash<QString, QString> m_secretCache GUARDED_BY(m_mutex);
    std::function<void()> m_keyringUnavailable GUARDED_BY(m_mutex);
    bool m_keyringWarned GUARDED_BY(m_mutex) = false;
    mutable bool m_keyringFailed GUARDED_BY(m_mutex) = false;
};

// Every space becomes an underscore: IDs, nick names and security words never
// hold spaces.
QString SpacesToUnderscores(QString text);

// Writes over a secret's characters and empties it. A text whose characters
// another copy still shares is only emptied: that copy's owner wipes them.
void WipeSecretText(QString& text);
