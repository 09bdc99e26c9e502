#include "TestSupport.h"

#include "base/settings/SettingsKeys.h"
#include "base/settings/SettingsStore.h"

#include <QFile>
#include <QSettings>
#include <QTest>

// The settings store against a real desktop keyring (scripts/test starts one
// in a private D-Bus session and sets PARLINO_KEYRING).
class TestSettings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString iniPath(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    static QByteArray fileBytes(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void requireKeyring()
    {
        if (qEnvironmentVariableIsEmpty("PARLINO_KEYRING")) {
            QSKIP("no keyring session: run through scripts/test");
        }
    }

private Q_SLOTS:
    void freshStoreYieldsDefaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("EmailAddress") << "EmailAddress"
                                      << "";
        QTest::newRow("NickName") << "NickName"
                                  << "";
        QTest::newRow("SecurityWord") << "SecurityWord"
                                      << "";
        QTest::newRow("SMTPServerName") << "SMTPServerName"
                                        << "";
        QTest::newRow("POP3ServerName") << "POP3ServerName"
                                        << "";
        QTest::newRow("POP3Account") << "POP3Account"
                                     << "";
        QTest::newRow("POP3Password") << "POP3Password"
                                      << "";
        QTest::newRow("requestDelay") << "requestDelay"
                                      << "20";
        QTest::newRow("requestLoop") << "requestLoop"
                                     << "1";
        QTest::newRow("useDirectory") << "useDirectory"
                                      << "1";
        QTest::newRow("showMe") << "showMe"
                                << "1";
        QTest::newRow("directoryServerV2") << "directoryServerV2"
                                           << "localhost";
        QTest::newRow("directoryServerPortV2") << "directoryServerPortV2"
                                               << "18236";
        QTest::newRow("DoNoDisturb") << "DoNoDisturb"
                                     << "0";
        QTest::newRow("playSounds") << "playSounds"
                                    << "1";
        QTest::newRow("chatColor") << "chatColor"
                                   << "7895160";
        QTest::newRow("fontFace") << "fontFace"
                                  << "MS Sans Serif";
        QTest::newRow("fontSize") << "fontSize"
                                  << "1";
        QTest::newRow("tabWidth") << "tabWidth"
                                  << "720";
        QTest::newRow("loggingOn") << "loggingOn"
                                   << "1";
        QTest::newRow("deleteLogsOnOpen") << "deleteLogsOnOpen"
                                          << "0";
        QTest::newRow("lastDocument") << "lastDocument"
                                      << "";
        QTest::newRow("column1Width") << "column1Width"
                                      << "-1";
        QTest::newRow("column2Width") << "column2Width"
                                      << "-1";
        QTest::newRow("listMode") << "listMode"
                                  << "1";
        QTest::newRow("SendAlertAllGreen") << "SendAlertAllGreen"
                                           << "1";
        QTest::newRow("SplitAmount") << "SplitAmount"
                                     << "0.3333";
        QTest::newRow("SplitAmount2") << "SplitAmount2"
                                      << "0.9";
        QTest::newRow("2x1") << "2x1"
                             << "-1";
        QTest::newRow("2y1") << "2y1"
                             << "-1";
        QTest::newRow("2x2") << "2x2"
                             << "-1";
        QTest::newRow("2y2") << "2y2"
                             << "-1";
    }
    void freshStoreYieldsDefaults()
    {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        auto store = SettingsStore::onFile(iniPath("fresh.ini"), TestKeyringService());
        const SettingsStore::KeyInfo* info = SettingsStore::findKey(key);
        QVERIFY(info);
        switch (info->type) {
        case SettingsStore::Type::Int:
            QCOMPARE(QString::number(store->readInt(key)), expected);
            break;
        case SettingsStore::Type::Text:
            QCOMPARE(store->readText(key), expected);
            break;
        case SettingsStore::Type::Bytes:
            QVERIFY(!store->readBytes(key));
            QCOMPARE(store->readFloat(key), expected.toFloat());
            break;
        }
        QVERIFY(!QFile::exists(iniPath("fresh.ini")));  // reading writes nothing
    }

    void everyKeyHasADefault()
    {
        // A key added to the table without a usable default would read as garbage.
        for (const auto& k : SettingsStore::keyTable()) {
            if (k.type == SettingsStore::Type::Text) QVERIFY2(k.textDefault, k.name);
        }
    }

    void keysIgnoreCase()
    {
        auto store = SettingsStore::onFile(iniPath("case.ini"), TestKeyringService());
        store->writeText("EmailAddress", QStringLiteral("ann@example.org"));
        QCOMPARE(store->readText("emailAddress"), QStringLiteral("ann@example.org"));
        QCOMPARE(store->readText("EMAILADDRESS"), QStringLiteral("ann@example.org"));
        store->writeInt("REQUESTDELAY", 45);
        QCOMPARE(store->readInt("requestDelay"), 45);
        // A key of no table keeps the spelling it was first written with.
        store->writeInt("someFutureKey", 3);
        QCOMPARE(store->readInt("SOMEFUTUREKEY", 0), 3);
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
        QCOMPARE(store->readText(Keys::EmailAddress), QStringLiteral("ann@example.org"));
        QCOMPARE(store->readInt(Keys::playSounds), 0);
        QVERIFY(store->contains(Keys::playSounds));
        QCOMPARE(store->readInt("someFutureKey", 0), 4);
        store->writeInt(Keys::playSounds, 1);
        store->writeText(Keys::EmailAddress, QStringLiteral("bob@example.org"));
        store->writeInt("somefuturekey", 5);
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
        store->remove(Keys::listMode);
        QVERIFY(!store->contains(Keys::listMode));
        QCOMPARE(store->readInt(Keys::listMode), 1);
    }

    void valuesSurviveAReopen()
    {
        {
            auto store = SettingsStore::onFile(iniPath("reopen.ini"), TestKeyringService());
            store->writeText("fontFace", QStringLiteral("DejaVu Sans"));
            store->writeInt("2x1", -5);
            store->writeFloat("SplitAmount2", 0.25f);
            store->writeText("NickName", QStringLiteral("Zoë"));
            store->setRecentFiles({QStringLiteral("/a/one.pnl"), QStringLiteral("/b/two.pnl")});
        }
        auto store = SettingsStore::onFile(iniPath("reopen.ini"), TestKeyringService());
        QCOMPARE(store->readText("fontFace"), QStringLiteral("DejaVu Sans"));
        QCOMPARE(store->readInt("2x1"), -5);
        QCOMPARE(store->readFloat("SplitAmount2"), 0.25f);
        QCOMPARE(store->readText("NickName"), QStringLiteral("Zoë"));
        QCOMPARE(store->recentFiles(), QStringList({QStringLiteral("/a/one.pnl"), QStringLiteral("/b/two.pnl")}));
    }

    void splitAmountsAreFourRawBytes()
    {
        auto store = SettingsStore::onFile(iniPath("bytes.ini"), TestKeyringService());
        store->writeFloat("SplitAmount", 0.5f);
        const auto bytes = store->readBytes("SplitAmount");
        QVERIFY(bytes);
        QCOMPARE(*bytes, QByteArray::fromHex("0000003f"));  // 0.5f, little-endian
        // A value longer than four bytes: its first four are the float.
        store->writeBytes("SplitAmount2", QByteArray::fromHex("0000803f"
                                                              "ffff"));
        QCOMPARE(store->readFloat("SplitAmount2"), 1.0f);
        // Too short to hold a float: the default.
        store->writeBytes("SplitAmount2", QByteArray::fromHex("00"));
        QCOMPARE(store->readFloat("SplitAmount2"), 0.9f);
    }

    void readsTheOrganisationsFile()
    {
        // The user-scope store lives where QSettings puts TavrinSystems/Kibbit.
        SettingsStore store;
        QVERIFY(store.fileName().endsWith(QStringLiteral("TavrinSystems/Kibbit.ini")));
        store.writeInt("listMode", 2);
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
            store->writeText("SecurityWord", QStringLiteral("open-sesame-41"));
            store->writeText("pop3password", QStringLiteral("mailbox-secret-97"));
            store->writeText("NickName", QStringLiteral("ann"));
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
        store->loadSecrets();
        QCOMPARE(store->readText("SecurityWord"), QStringLiteral("open-sesame-41"));
        QCOMPARE(store->readText("POP3Password"), QStringLiteral("mailbox-secret-97"));
        // Emptying a secret removes it from the keyring too.
        store->writeText("SecurityWord", QString());
        auto again = SettingsStore::onFile(path, TestKeyringService());
        QCOMPARE(again->readText("SecurityWord"), QString());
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
            QCOMPARE(store->readText("SecurityWord"), QStringLiteral("old-plain-word"));
            store->writeText("SecurityWord", QStringLiteral("old-plain-word"));
        }
        QVERIFY(!fileBytes(path).contains("old-plain-word"));
        auto store = SettingsStore::onFile(path, service);
        QCOMPARE(store->readText("SecurityWord"), QStringLiteral("old-plain-word"));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
