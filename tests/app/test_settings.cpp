#include "TestSupport.h"

#include "alerts/AlertKeys.h"
#include "app/AppKeys.h"
#include "base/keyring/KeyringClient.h"
#include "base/settings/SettingsKeys.h"
#include "base/settings/SettingsStore.h"
#include "contacts/ContactKeys.h"
#include "directory/DirectoryKeys.h"
#include "filetransfer/FileKeys.h"
#include "notifications/NotificationKeys.h"
#include "security/SecurityKeys.h"
#include "windows/WindowKeys.h"

#include <QFile>
#include <QSettings>
#include <QTest>

// The settings store against a real desktop keyring (scripts/test starts one
// in a private D-Bus session and sets PARLINO_KEYRING).
class TestSettings : public QObject
{
    Q_OBJECT
    // The program\'s keyring helper, as the application object would hand it to its store.
    KeyringClient m_keyring;

private:
    // Lives as long as the test object, so files outlast a single slot or data row. Two cases that
    // use the same file name would see each other's entries.
    QTemporaryDir m_dir;
    QString iniPath(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // A file that cannot be opened reads as empty bytes, just like an empty one; callers cannot
    // tell the two apart.
    static QByteArray fileBytes(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void requireKeyring()
    {
        // An unset variable and one with an empty value both count as no keyring.
        if (qEnvironmentVariableIsEmpty("PARLINO_KEYRING")) {
            QSKIP("no keyring session: run through scripts/test");
        }
    }

private Q_SLOTS:
    // Every key of the section, wherever it is declared, with the default a
    // fresh store reads for it.
    void freshStoreYieldsDefaults_data()
    {
        QTest::addColumn<const SettingKey*>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow(Keys::EmailAddress.name) << &Keys::EmailAddress << QStringLiteral("");
        QTest::newRow(Keys::NickName.name) << &Keys::NickName << QStringLiteral("");
        QTest::newRow(Keys::SecurityWord.name) << &Keys::SecurityWord << QStringLiteral("");
        QTest::newRow(Keys::SMTPServerName.name) << &Keys::SMTPServerName << QStringLiteral("");
        QTest::newRow(Keys::POP3ServerName.name) << &Keys::POP3ServerName << QStringLiteral("");
        QTest::newRow(Keys::POP3Account.name) << &Keys::POP3Account << QStringLiteral("");
        QTest::newRow(Keys::POP3Password.name) << &Keys::POP3Password << QStringLiteral("");
        QTest::newRow(Keys::requestDelay.name) << &Keys::requestDelay << QStringLiteral("20");
        QTest::newRow(Keys::requestLoop.name) << &Keys::requestLoop << QStringLiteral("1");
        QTest::newRow(Keys::useDirectory.name) << &Keys::useDirectory << QStringLiteral("1");
        QTest::newRow(Keys::showMe.name) << &Keys::showMe << QStringLiteral("1");
        QTest::newRow(Keys::directoryServerV2.name) << &Keys::directoryServerV2 << QStringLiteral("localhost");
        QTest::newRow(Keys::directoryServerPortV2.name) << &Keys::directoryServerPortV2 << QStringLiteral("18236");
        QTest::newRow(Keys::DoNoDisturb.name) << &Keys::DoNoDisturb << QStringLiteral("0");
        QTest::newRow(Keys::playSounds.name) << &Keys::playSounds << QStringLiteral("1");
        QTest::newRow(Keys::chatColor.name) << &Keys::chatColor << QStringLiteral("7895160");
        QTest::newRow(Keys::fontFace.name) << &Keys::fontFace << QStringLiteral("MS Sans Serif");
        QTest::newRow(Keys::fontSize.name) << &Keys::fontSize << QStringLiteral("1");
        QTest::newRow(Keys::tabWidth.name) << &Keys::tabWidth << QStringLiteral("720");
        QTest::newRow(Keys::loggingOn.name) << &Keys::loggingOn << QStringLiteral("1");
        QTest::newRow(Keys::deleteLogsOnOpen.name) << &Keys::deleteLogsOnOpen << QStringLiteral("0");
        QTest::newRow(Keys::lastDocument.name) << &Keys::lastDocument << QStringLiteral("");
        QTest::newRow(Keys::column1Width.name) << &Keys::column1Width << QStringLiteral("-1");
        QTest::newRow(Keys::column2Width.name) << &Keys::column2Width << QStringLiteral("-1");
        QTest::newRow(Keys::listMode.name) << &Keys::listMode << QStringLiteral("1");
        QTest::newRow(Keys::SendAlertAllGreen.name) << &Keys::SendAlertAllGreen << QStringLiteral("1");
        QTest::newRow(Keys::SplitAmount.name) << &Keys::SplitAmount << QStringLiteral("0.3333");
        QTest::newRow(Keys::SplitAmount2.name) << &Keys::SplitAmount2 << QStringLiteral("0.9");
        QTest::newRow(Keys::WindowLeft.name) << &Keys::WindowLeft << QStringLiteral("-1");
        QTest::newRow(Keys::WindowTop.name) << &Keys::WindowTop << QStringLiteral("-1");
        QTest::newRow(Keys::WindowRight.name) << &Keys::WindowRight << QStringLiteral("-1");
        QTest::newRow(Keys::WindowBottom.name) << &Keys::WindowBottom << QStringLiteral("-1");
        QTest::newRow(Keys::helpAddress.name) << &Keys::helpAddress << QStringLiteral("https://parlino.invalid/help/");
        QTest::newRow(Keys::encryptChats.name) << &Keys::encryptChats << QStringLiteral("1");
        QTest::newRow(Keys::showNotifications.name) << &Keys::showNotifications << QStringLiteral("1");
        QTest::newRow(Keys::SMTPAccount.name) << &Keys::SMTPAccount << QStringLiteral("");
        QTest::newRow(Keys::SMTPPassword.name) << &Keys::SMTPPassword << QStringLiteral("");
        QTest::newRow(Keys::SMTPStartTLS.name) << &Keys::SMTPStartTLS << QStringLiteral("0");
        QTest::newRow(Keys::requireMailTLS.name) << &Keys::requireMailTLS << QStringLiteral("0");
        QTest::newRow(Keys::IdentityPublicKey.name) << &Keys::IdentityPublicKey << QStringLiteral("");
        QTest::newRow(Keys::saveFolder.name) << &Keys::saveFolder << QStringLiteral("");
    }
    void freshStoreYieldsDefaults()
    {
        QFETCH(const SettingKey*, key);
        QFETCH(QString, expected);
        auto store = SettingsStore::onFile(iniPath("fresh.ini"), TestKeyringService());
        store->useKeyring(&m_keyring);
        switch (key->type) {
        case SettingType::Int:
            QCOMPARE(QString::number(store->readInt(*key)), expected);
            break;
        case SettingType::Text:
            // A text key without a usable default would read as a null string.
            QVERIFY(key->textDefault);
            QCOMPARE(store->readText(*key), expected);
            break;
        case SettingType::Bytes:
            QVERIFY(!store->readBytes(*key));
            QCOMPARE(store->readFloat(*key), expected.toFloat());
            break;
        }
        QVERIFY(!QFile::exists(iniPath("fresh.ini")));  // reading writes nothing
    }

    void keysIgnoreCase()
    {
        auto store = SettingsStore::onFile(iniPath("case.ini"), TestKeyringService());
        store->useKeyring(&m_keyring);
        store->writeText(Keys::EmailAddress, QStringLiteral("ann@example.org"));
        QCOMPARE(store->readText(SettingKey{"emailAddress", SettingType::Text}), QStringLiteral("ann@example.org"));
        QCOMPARE(store->readText(SettingKey{"EMAILADDRESS", SettingType::Text}), QStringLiteral("ann@example.org"));
        store->writeInt(Keys::requestDelay, 45);
        QCOMPARE(store->readInt(SettingKey{"REQUESTDELAY", SettingType::Int}), 45);
        // A key the program does not declare keeps the spelling it was first written with.
        store->writeInt(SettingKey{"someFutureKey"}, 3);
        QCOMPARE(store->readInt(SettingKey{"SOMEFUTUREKEY"}, 0), 3);
        store.reset();
        const QByteArray file = fileBytes(iniPath("case.ini"));
        QVERIFY(file.contains("EmailAddress=ann@example.org"));
        QVERIFY(!file.contains("emailAddress"));
        QVERIFY(file.contains("requestDelay=45"));
        QVERIFY(file.contains("someFutureKey=3"));
    }

    // A file written by hand or by another program spells keys its own way:
    // every key reads that entry and writes back under it.
    void keysFollowTheSpellingInTheFile()
    {
        const QString path = iniPath("spelled.ini");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[Version%201.0]\nemailaddress=ann@example.org\nPLAYSOUNDS=0\nsecurityword=plain-word\n"
                    "SomeFutureKey=4\n");
        }
        auto store = SettingsStore::onFile(path, TestKeyringService() + QStringLiteral("-spelled"));
        store->useKeyring(&m_keyring);
        QCOMPARE(store->readText(Keys::EmailAddress), QStringLiteral("ann@example.org"));
        QCOMPARE(store->readInt(Keys::playSounds), 0);
        QVERIFY(store->contains(Keys::playSounds));
        QCOMPARE(store->readInt(SettingKey{"someFutureKey"}, 0), 4);
        store->writeInt(Keys::playSounds, 1);
        store->writeText(Keys::EmailAddress, QStringLiteral("bob@example.org"));
        store->writeInt(SettingKey{"somefuturekey"}, 5);
        QCOMPARE(store->readInt(Keys::playSounds), 1);
        store.reset();
        const QByteArray file = fileBytes(path);
        QVERIFY2(file.contains("PLAYSOUNDS=1"), file.constData());
        QVERIFY(!file.contains("playSounds"));
        QVERIFY(file.contains("emailaddress=bob@example.org"));
        QVERIFY(!file.contains("EmailAddress"));
        QVERIFY(file.contains("SomeFutureKey=5"));
        QVERIFY(!file.contains("somefuturekey"));
        // Removing a key removes it in every spelling.
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write("listmode=2\nLISTMODE=3\n");
        }
        store = SettingsStore::onFile(path, TestKeyringService() + QStringLiteral("-spelled"));
        store->useKeyring(&m_keyring);
        store->remove(Keys::listMode);
        QVERIFY(!store->contains(Keys::listMode));
        QCOMPARE(store->readInt(Keys::listMode), 1);
    }

    void valuesSurviveAReopen()
    {
        {
            auto store = SettingsStore::onFile(iniPath("reopen.ini"), TestKeyringService());
            store->useKeyring(&m_keyring);
            store->writeText(Keys::fontFace, QStringLiteral("DejaVu Sans"));
            store->writeInt(Keys::WindowLeft, -5);
            store->writeFloat(Keys::SplitAmount2, 0.25f);
            store->writeText(Keys::NickName, QStringLiteral("Zoë"));
            store->setRecentFiles({QStringLiteral("/a/one.pnl"), QStringLiteral("/b/two.pnl")});
        }
        auto store = SettingsStore::onFile(iniPath("reopen.ini"), TestKeyringService());
        store->useKeyring(&m_keyring);
        QCOMPARE(store->readText(Keys::fontFace), QStringLiteral("DejaVu Sans"));
        QCOMPARE(store->readInt(Keys::WindowLeft), -5);
        QCOMPARE(store->readFloat(Keys::SplitAmount2), 0.25f);
        QCOMPARE(store->readText(Keys::NickName), QStringLiteral("Zoë"));
        QCOMPARE(store->recentFiles(), QStringList({QStringLiteral("/a/one.pnl"), QStringLiteral("/b/two.pnl")}));
    }

    void splitAmountsAreFourRawBytes()
    {
        auto store = SettingsStore::onFile(iniPath("bytes.ini"), TestKeyringService());
        store->useKeyring(&m_keyring);
        store->writeFloat(Keys::SplitAmount, 0.5f);
        const auto bytes = store->readBytes(Keys::SplitAmount);
        QVERIFY(bytes);
        QCOMPARE(*bytes, QByteArray::fromHex("0000003f"));  // 0.5f, little-endian
        // A value longer than four bytes: its first four are the float.
        store->writeBytes(Keys::SplitAmount2, QByteArray::fromHex("0000803f"
                                                                  "ffff"));
        QCOMPARE(store->readFloat(Keys::SplitAmount2), 1.0f);
        // Too short to hold a float: the default.
        store->writeBytes(Keys::SplitAmount2, QByteArray::fromHex("00"));
        QCOMPARE(store->readFloat(Keys::SplitAmount2), 0.9f);
    }

    void readsTheOrganisationsFile()
    {
        // The user-scope store lives where QSettings puts TavrinSystems/Kibbit.
        SettingsStore store;
        QVERIFY(store.fileName().endsWith(QStringLiteral("TavrinSystems/Kibbit.ini")));
        store.writeInt(Keys::listMode, 2);
        store.sync();
        QSettings raw(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("TavrinSystems"),
                      QStringLiteral("Kibbit"));
        QCOMPARE(raw.value(QStringLiteral("Version 1.0/listMode")).toInt(), 2);
    }

    void spacesBecomeUnderscores_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("two words") << "john smith"
                                   << "john_smith";
        // Each space is replaced on its own, without trimming or merging: the four spaces become
        // four underscores and the length stays 6.
        QTest::newRow("several") << " a  b "
                                 << "_a__b_";
        QTest::newRow("none") << "ann@example.org"
                              << "ann@example.org";
        QTest::newRow("empty") << ""
                               << "";
    }
    void spacesBecomeUnderscores()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(SpacesToUnderscores(in), out);
    }

    void secretsGoToTheKeyringOnly()
    {
        requireKeyring();
        const QString path = iniPath("secrets.ini");
        {
            auto store = SettingsStore::onFile(path, TestKeyringService());
            store->useKeyring(&m_keyring);
            store->writeText(Keys::SecurityWord, QStringLiteral("open-sesame-41"));
            store->writeText(Keys::POP3Password, QStringLiteral("mailbox-secret-97"));
            store->writeText(Keys::NickName, QStringLiteral("ann"));
            QVERIFY(store->keyringAvailable());
        }
        const QByteArray file = fileBytes(path);
        QVERIFY(file.contains("NickName=ann"));
        QVERIFY(!file.contains("open-sesame-41"));
        QVERIFY(!file.contains("mailbox-secret-97"));
        QVERIFY(!file.contains("SecurityWord"));
        QVERIFY(!file.contains("POP3Password"));
        // A new store (a new run) reads them back from the keyring.
        auto store = SettingsStore::onFile(path, TestKeyringService());
        store->useKeyring(&m_keyring);
        store->loadSecrets();
        QCOMPARE(store->readText(Keys::SecurityWord), QStringLiteral("open-sesame-41"));
        QCOMPARE(store->readText(Keys::POP3Password), QStringLiteral("mailbox-secret-97"));
        // Emptying a secret removes it from the keyring too.
        store->writeText(Keys::SecurityWord, QString());
        auto again = SettingsStore::onFile(path, TestKeyringService());
        again->useKeyring(&m_keyring);
        QCOMPARE(again->readText(Keys::SecurityWord), QString());
    }

    void forgottenSecretIsAskedForAgain()
    {
        // The store drops its copy; the keyring still holds the secret.
        requireKeyring();
        auto store = SettingsStore::onFile(iniPath("forget.ini"), TestKeyringService());
        store->useKeyring(&m_keyring);
        store->writeText(Keys::SecurityWord, QStringLiteral("asked-again-7"));
        store->forgetSecret(Keys::SecurityWord);
        QCOMPARE(store->readText(Keys::SecurityWord), QStringLiteral("asked-again-7"));
    }

    void plainSecretIsReadThenMovesToTheKeyring()
    {
        requireKeyring();
        const QString path = iniPath("legacy.ini");
        {
            QSettings raw(path, QSettings::IniFormat);
            raw.setValue(QStringLiteral("Version 1.0/SecurityWord"), QStringLiteral("old-plain-word"));
        }
        // A service name of its own, so no earlier keyring entry answers first.
        const QString service = TestKeyringService() + QStringLiteral("-legacy");
        {
            auto store = SettingsStore::onFile(path, service);
            store->useKeyring(&m_keyring);
            QCOMPARE(store->readText(Keys::SecurityWord), QStringLiteral("old-plain-word"));
            store->writeText(Keys::SecurityWord, QStringLiteral("old-plain-word"));
        }
        QVERIFY(!fileBytes(path).contains("old-plain-word"));
        auto store = SettingsStore::onFile(path, service);
        store->useKeyring(&m_keyring);
        QCOMPARE(store->readText(Keys::SecurityWord), QStringLiteral("old-plain-word"));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
