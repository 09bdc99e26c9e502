#include "TestSupport.h"

#include "base/keyring/KeyringClient.h"
#include "base/settings/SettingsKeys.h"
#include "base/settings/SettingsStore.h"

#include <QFile>
#include <QTest>

// With no desktop keyring reachable a secret lives for the run only, is never
// written in plain text, and the user is told once.
class TestSettingsNoKeyring : public QObject
{
    Q_OBJECT
    // The program\'s keyring helper, as the application object would hand it to its store.
    KeyringClient m_keyring;
private Q_SLOTS:
    void secretLivesForTheRunOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.ini"));
        int told = 0;
        {
            auto store = SettingsStore::onFile(path, TestKeyringService());
            store->useKeyring(&m_keyring);
            store->setKeyringUnavailableHandler([&] { ++told; });
            store->writeText(Keys::SecurityWord, QStringLiteral("word-in-memory"));
            store->writeText(Keys::POP3Password, QStringLiteral("password-in-memory"));
            store->writeText(Keys::SecurityWord, QStringLiteral("second-word"));
            QCOMPARE(told, 1);
            QVERIFY(!store->keyringAvailable());
            QCOMPARE(store->readText(Keys::SecurityWord), QStringLiteral("second-word"));
            QCOMPARE(store->readText(Keys::POP3Password), QStringLiteral("password-in-memory"));
        }
        QFile f(path);
        const QByteArray file = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        QVERIFY(!file.contains("memory"));
        QVERIFY(!file.contains("second-word"));
        auto store = SettingsStore::onFile(path, TestKeyringService());
        store->useKeyring(&m_keyring);
        QCOMPARE(store->readText(Keys::SecurityWord), QString());
    }

    // A secret the store forgets leaves no copy in it: with no keyring, it is gone.
    void forgottenSecretIsGone()
    {
        QTemporaryDir dir;
        auto store = SettingsStore::onFile(dir.filePath(QStringLiteral("s.ini")), TestKeyringService());
        store->useKeyring(&m_keyring);
        store->stageSecret(Keys::SecurityWord, QStringLiteral("read-once"));
        QString copy = store->readText(Keys::SecurityWord);
        QCOMPARE(copy, QStringLiteral("read-once"));
        store->forgetSecret(Keys::SecurityWord);
        WipeSecretText(copy);
        QVERIFY(copy.isEmpty());
        QCOMPARE(store->readText(Keys::SecurityWord), QString());
    }

    // A plain word an older settings file holds leaves it only once a
    // keyring has taken it: without one, rewriting it keeps it there.
    void plainSecretStaysInTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.ini"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[Version%201.0]\nSecurityWord=plain-word\n");
        }
        {
            auto store = SettingsStore::onFile(path, TestKeyringService());
            store->useKeyring(&m_keyring);
            store->loadSecrets();
            QCOMPARE(store->readText(Keys::SecurityWord), QStringLiteral("plain-word"));
            store->writeText(Keys::SecurityWord, QStringLiteral("plain-word"));
            store->stageSecret(Keys::SecurityWord, QStringLiteral("changed-for-this-run"));
            store->commitSecret(Keys::SecurityWord);
            QCOMPARE(store->readText(Keys::SecurityWord), QStringLiteral("changed-for-this-run"));
        }
        QFile f(path);
        const QByteArray file = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        QVERIFY(file.contains("SecurityWord=plain-word"));
        QVERIFY(!file.contains("changed-for-this-run"));
        auto store = SettingsStore::onFile(path, TestKeyringService());
        store->useKeyring(&m_keyring);
        QCOMPARE(store->readText(Keys::SecurityWord), QStringLiteral("plain-word"));
    }

    void emptySecretNeedsNoWarning()
    {
        QTemporaryDir dir;
        int told = 0;
        auto store = SettingsStore::onFile(dir.filePath(QStringLiteral("s.ini")), TestKeyringService());
        store->useKeyring(&m_keyring);
        store->setKeyringUnavailableHandler([&] { ++told; });
        store->writeText(Keys::SecurityWord, QString());
        QCOMPARE(told, 0);
    }
};

QTEST_GUILESS_MAIN(TestSettingsNoKeyring)
#include "test_settings_nokeyring.moc"
