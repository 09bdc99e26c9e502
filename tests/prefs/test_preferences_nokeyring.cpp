// Storing the secrets with no desktop keyring reachable: a plain word the
// settings file already holds stays there, and the notice about the missing
// keyring comes with IdentityLock released, so the directory worker never
// waits behind it.
#include "TestSupport.h"

#include "base/settings/SettingsKeys.h"
#include "prefs/PreferencesValues.h"

#include <QSettings>
#include <QTest>

#include <future>

namespace {

// Whether a thread other than this one could take the lock right now.
bool freeForOtherThreads(RecursiveMutex& lock)
{
    return std::async(std::launch::async,
                      [&lock] {
                          const bool got = lock.try_lock();
                          if (got) lock.unlock();
                          return got;
                      })
        .get();
}

}  // namespace

class TestPreferencesNoKeyring : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void noticeComesWithTheLockReleased_data()
    {
        QTest::addColumn<bool>("identityDialog");  // else the Preferences sheet
        QTest::newRow("Preferences OK") << false;
        QTest::newRow("identity dialog Done") << true;
    }
    void noticeComesWithTheLockReleased()
    {
        QFETCH(bool, identityDialog);
        TestApp t;
        t.settings().loadSecrets();
        int told = 0;
        bool workerGotLock = false;
        t.settings().setKeyringUnavailableHandler([&] {
            ++told;
            workerGotLock = freeForOtherThreads(t.app.identity().IdentityLock());
        });
        if (identityDialog) {
            t.ui.identityAnswer = true;
            t.ui.identityToEnter = {QStringLiteral("ann@example.org"), QStringLiteral("Ann"),
                                    QStringLiteral("new word")};
            QVERIFY(AskIdentity(t.app.preferences(), t.ui));
        } else {
            const PreferencesValues before = LoadPreferences(t.app.preferences());
            PreferencesValues edited = before;
            edited.securityWord = QStringLiteral("new word");
            ApplyPreferences(t.app.preferences(), before, edited);
        }
        QCOMPARE(told, 1);
        QVERIFY(workerGotLock);
        // Kept for this run.
        QCOMPARE(t.app.identity().identity().securityWord, QStringLiteral("new_word"));
    }

    void aPlainWordInTheFileStays()
    {
        TestApp t;
        {
            QSettings raw(t.settingsFile(), QSettings::IniFormat);
            raw.setValue(QStringLiteral("Version 1.0/SecurityWord"), QStringLiteral("plain-word"));
            raw.setValue(QStringLiteral("Version 1.0/POP3Password"), QStringLiteral("plain-password"));
        }
        t.settings().sync();
        t.settings().loadSecrets();
        // Preferences OK with nothing changed, then the identity dialog's Done.
        const PreferencesValues before = LoadPreferences(t.app.preferences());
        QCOMPARE(before.securityWord, QStringLiteral("plain-word"));
        ApplyPreferences(t.app.preferences(), before, before);
        t.ui.identityAnswer = true;
        t.ui.identityToEnter = t.app.identity().identity();
        QVERIFY(AskIdentity(t.app.preferences(), t.ui));
        QVERIFY(!t.settings().keyringAvailable());
        t.settings().sync();
        const QByteArray file = FileBytes(t.settingsFile());
        QVERIFY(file.contains("SecurityWord=plain-word"));
        QVERIFY(file.contains("POP3Password=plain-password"));
        // The next start still has its word.
        auto next = SettingsStore::onFile(t.settingsFile(), t.keyringService);
        next->useKeyring(&t.app.keyring());
        next->loadSecrets();
        QCOMPARE(next->readText(Keys::SecurityWord), QStringLiteral("plain-word"));
        QCOMPARE(next->readText(Keys::POP3Password), QStringLiteral("plain-password"));
    }
};

QTEST_MAIN(TestPreferencesNoKeyring)
#include "test_preferences_nokeyring.moc"
