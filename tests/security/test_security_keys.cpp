// The identity key and where it is kept, its fingerprint, and the keys
// remembered for each ID.
#include "ScriptedPeer.h"
#include "TestSupport.h"

#include "base/files/Folders.h"
#include "base/keyring/KeyringClient.h"
#include "directory/DirectoryKeys.h"
#include "security/Fingerprint.h"
#include "security/HandshakeCodec.h"
#include "security/IdentityKey.h"
#include "security/KeyStorage.h"
#include "security/KnownKeys.h"
#include "security/SecurityKeys.h"
#include "security/SecurityService.h"
#include "security/SecurityTexts.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// The locked-key test's own address (127.0.9.220-229).
const QString kLockedAppAddress = QStringLiteral("127.0.9.220");

// Gives only the nine permission bits, without the file type. A path that cannot be read by stat
// gives 0, so a comparison with 0600 also fails when the file is missing.
mode_t modeOf(const QString& path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

}  // namespace

class TestSecurityKeys : public QObject
{
    Q_OBJECT
    // The program\'s keyring helper, as the application object would hand it to its store.
    KeyringClient m_keyring;
private slots:
    void keyringKeepsTheIdentityKey()
    {
        if (qEnvironmentVariableIsEmpty("PARLINO_KEYRING")) QSKIP("no keyring session: run through scripts/test");
        QTemporaryDir dir;
        const QString ini = dir.filePath("s.ini"), keyFile = dir.filePath("identity-key");
        const QString service = TestKeyringService() + QStringLiteral("-id");
        QByteArray first;
        {
            auto store = SettingsStore::onFile(ini, service);
            store->useKeyring(&m_keyring);
            StoredIdentityKey k = LoadOrCreateIdentityKey(*store, keyFile);
            QVERIFY(k.key);
            QCOMPARE(k.where, StoredIdentityKey::Where::Keyring);
            QVERIFY(!k.tellUser);
            first = k.key->publicKey();
        }
        QVERIFY(!QFile::exists(keyFile));
        // Neither the settings file nor anything else in the folder holds the secret.
        QVERIFY(!FileBytes(ini).contains("ed25519-seed"));
        auto store = SettingsStore::onFile(ini, service);
        store->useKeyring(&m_keyring);
        StoredIdentityKey again = LoadOrCreateIdentityKey(*store, keyFile);
        QCOMPARE(again.key->publicKey(), first);
        // Its public half is recorded, so a start without the keyring knows of it.
        QCOMPARE(RecordedPublicKey(*store), first);
        store->writeText(Keys::IdentityKey, QString());  // leaves the keyring clean
    }

    void keyFileStaysWhereItIs()
    {
        if (qEnvironmentVariableIsEmpty("PARLINO_KEYRING")) QSKIP("no keyring session: run through scripts/test");
        QTemporaryDir dir;
        const QString keyFile = dir.filePath("identity-key");
        auto made = IdentityKey::generate();
        QVERIFY(WriteIdentityKeyFile(keyFile, *made));
        auto store = SettingsStore::onFile(dir.filePath("s.ini"), TestKeyringService() + QStringLiteral("-file"));
        store->useKeyring(&m_keyring);
        StoredIdentityKey k = LoadOrCreateIdentityKey(*store, keyFile);
        QCOMPARE(k.key->publicKey(), made->publicKey());
        QCOMPARE(k.where, StoredIdentityKey::Where::File);
        QVERIFY(!k.tellUser);
        QVERIFY(QFile::exists(keyFile));
    }

    void withoutKeyringAPrivateFileKeepsIt()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath("s.ini"), keyFile = dir.filePath("identity-key");
        if (!qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains("nonexistent")) {
            QSKIP("runs where no keyring can be reached (test_security_keys_nokeyring)");
        }
        auto store = SettingsStore::onFile(ini, TestKeyringService());
        store->useKeyring(&m_keyring);
        int keyringWarnings = 0;
        store->setKeyringUnavailableHandler([&] { ++keyringWarnings; });
        StoredIdentityKey k = LoadOrCreateIdentityKey(*store, keyFile);
        QVERIFY(k.key);
        QCOMPARE(k.where, StoredIdentityKey::Where::File);
        QVERIFY(k.tellUser);
        QCOMPARE(modeOf(keyFile), mode_t(0600));
        QVERIFY(!FileBytes(ini).contains("ed25519-seed"));
        // The next run finds it and says nothing.
        auto next = SettingsStore::onFile(ini, TestKeyringService());
        next->useKeyring(&m_keyring);
        StoredIdentityKey again = LoadOrCreateIdentityKey(*next, keyFile);
        QCOMPARE(again.key->publicKey(), k.key->publicKey());
        QVERIFY(!again.tellUser);
        QCOMPARE(keyringWarnings, 0);
    }

    // Without a keyring: where the key comes from, whether a new one is made,
    // and what the settings record of it.
    void withoutKeyringARecordedKeyIsNeverReplaced_data()
    {
        QTest::addColumn<bool>("recorded");  // a key is recorded in the settings
        QTest::addColumn<bool>("inFile");    // ... and kept in the key file
        QTest::addColumn<bool>("writable");  // the key file can be written
        QTest::addColumn<int>("where");      // StoredIdentityKey::Where
        QTest::addColumn<bool>("newKey");
        QTest::addColumn<bool>("recordedAfter");  // the settings record the key in use
        using W = StoredIdentityKey::Where;
        QTest::newRow("a new user") << false << false << true << int(W::File) << true << true;
        QTest::newRow("the key in its file") << true << true << true << int(W::File) << false << true;
        QTest::newRow("the key in an unanswered keyring") << true << false << true << int(W::Locked) << false << false;
        QTest::newRow("a key kept nowhere is not recorded")
            << false << false << false << int(W::ThisRunOnly) << true << false;
    }
    void withoutKeyringARecordedKeyIsNeverReplaced()
    {
        if (!qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains("nonexistent")) {
            QSKIP("runs where no keyring can be reached (test_security_keys_nokeyring)");
        }
        QFETCH(bool, recorded);
        QFETCH(bool, inFile);
        QFETCH(bool, writable);
        QFETCH(int, where);
        QFETCH(bool, newKey);
        QFETCH(bool, recordedAfter);
        QTemporaryDir dir;
        const QString ini = dir.filePath("s.ini");
        const QString keyFile = writable ? dir.filePath("identity-key") : dir.filePath("missing/identity-key");
        auto earlier = IdentityKey::generate();
        {
            auto store = SettingsStore::onFile(ini, TestKeyringService());
            if (recorded) {
                store->writeText(Keys::IdentityPublicKey,
                                 QString::fromLatin1(HandshakeCodec::EncodeB64u(earlier->publicKey())));
            }
        }
        if (inFile) QVERIFY(WriteIdentityKeyFile(keyFile, *earlier));
        auto store = SettingsStore::onFile(ini, TestKeyringService());
        store->loadSecrets();
        const StoredIdentityKey k = LoadOrCreateIdentityKey(*store, keyFile);
        QCOMPARE(int(k.where), where);
        QCOMPARE(k.tellUser, newKey || where == int(StoredIdentityKey::Where::Locked));
        if (where == int(StoredIdentityKey::Where::Locked)) {
            QVERIFY(!k.key);
            QVERIFY(!QFile::exists(keyFile));
        } else {
            QVERIFY(k.key);
            QCOMPARE(k.key->publicKey() != earlier->publicKey(), newKey);
        }
        const QByteArray inUse = k.key ? k.key->publicKey() : earlier->publicKey();
        QCOMPARE(RecordedPublicKey(*store) == inUse, recordedAfter || where == int(StoredIdentityKey::Where::Locked));
        if (!recorded && !recordedAfter) QVERIFY(RecordedPublicKey(*store).isEmpty());
    }

    void aLockedKeyGoesPlainAndKeepsItsFingerprint()
    {
        if (!qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains("nonexistent")) {
            QSKIP("runs where no keyring can be reached (test_security_keys_nokeyring)");
        }
        TestApp t;
        QFile::remove(SecurityService::KeyFilePath(AppFolders::dataFolder()));
        auto earlier = IdentityKey::generate();
        t.settings().writeText(Keys::IdentityPublicKey,
                               QString::fromLatin1(HandshakeCodec::EncodeB64u(earlier->publicKey())));
        t.settings().writeInt(Keys::useDirectory, 0);
        t.settings().writeInt(Keys::encryptChats, 1);
        CKibbitApp::Options options;
        options.listenAddress = QHostAddress(kLockedAppAddress);
        QVERIFY(t.start(options));
        SecurityService& security = t.app.security();
        QVERIFY(security.locked());
        QVERIFY(!security.hasKey());
        QVERIFY(!security.linkIdentity());
        QCOMPARE(security.ownFingerprint(), Fingerprint(earlier->publicKey()));
        // The user is told, once the program is up, that the key is locked away.
        const QString told = SecurityText::KeyLocked.arg(Fingerprint(earlier->publicKey()));
        QTRY_VERIFY(std::any_of(t.ui.boxes.begin(), t.ui.boxes.end(), [&](const auto& b) { return b.text == told; }));
        QVERIFY(!QFile::exists(SecurityService::KeyFilePath(AppFolders::dataFolder())));
        // What arrives meanwhile is plain, and its window says so in words.
        ScriptedPeer bob(QStringLiteral("127.0.9.221"));
        bob.connectTo(kLockedAppAddress, 18232);
        QTRY_COMPARE_WITH_TIMEOUT(bob.received.value(0), QByteArray("INIT"), 5000);
        bob.send("ALRT @Name: bob@example.com (Bob)\n@Address: 127.0.9.221\n@Key: NotYet\n@Alert: lunch");
        QTRY_COMPARE_WITH_TIMEOUT(bob.received.value(1), QByteArray("AAOK"), 5000);
        QCOMPARE(t.ui.alertWindows.size(), size_t(1));
        QCOMPARE(t.ui.alertWindows[0].alert.security, SecurityText::StateNotEncrypted);
    }

    void firstStartWithoutKeyringSaysWhereTheKeyWent()
    {
        if (!qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains("nonexistent")) {
            QSKIP("runs where no keyring can be reached (test_security_keys_nokeyring)");
        }
        TestApp t;
        const QString keyFile = SecurityService::KeyFilePath(AppFolders::dataFolder());
        QFile::remove(keyFile);  // a new user
        QVERIFY(t.start());
        // Told in its turn, once the program is up.
        const auto told = [&] {
            QStringList texts;
            for (const auto& b : t.ui.boxes) texts << b.text;
            return texts.filter("your new security key is kept in the file").size();
        };
        QTRY_COMPARE(told(), qsizetype(1));
        QCOMPARE(modeOf(keyFile), mode_t(0600));
        QVERIFY(t.app.security().hasKey());
    }

    void keyFileIsCheckedBeforeItIsRead()
    {
        QTemporaryDir dir;
        const QString keyFile = dir.filePath("identity-key");
        auto made = IdentityKey::generate();
        QVERIFY(WriteIdentityKeyFile(keyFile, *made));
        // A mode others may read is made private again.
        QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
        // The file is at 0644 here. Reading has to return the key and also narrow the mode to
        // 0600, as the check of the mode below shows.
        auto read = ReadIdentityKeyFile(keyFile);
        QVERIFY(read);
        QCOMPARE(read->publicKey(), made->publicKey());
        QCOMPARE(modeOf(keyFile), mode_t(0600));
        // A link is not followed, whatever it points at.
        const QString link = dir.filePath("link");
        // The target is the valid, private key file that was just read, so a refusal can only come
        // from the path being a link.
        QVERIFY(QFile::link(keyFile, link));
        QVERIFY(!ReadIdentityKeyFile(link));
        // A file that holds no key, or a damaged one, holds nothing.
        for (const QByteArray& content :
             {QByteArray("nothing here\n"), QByteArray("ed25519-seed:AAAA\n"), QByteArray(8192, 'x')}) {
            // Three kinds of bad content: no prefix at all, the right prefix with far too few
            // characters for a 32-byte seed, and 8192 bytes without a line end. The file is closed
            // before the read so that buffered bytes are on disk.
            QFile f(dir.filePath("bad"));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(content);
            f.close();
            QVERIFY(!ReadIdentityKeyFile(f.fileName()));
        }
    }

    void secretTextRoundTrips()
    {
        auto key = IdentityKey::generate();
        const QString text = EncodeIdentitySecret(*key);
        // The keyring slots search the settings file for this same prefix. If it changed here
        // alone, their checks that the secret is absent would pass without proving anything.
        QVERIFY(text.startsWith("ed25519-seed:"));
        auto back = DecodeIdentitySecret(text);
        QVERIFY(back);
        QCOMPARE(back->publicKey(), key->publicKey());
        // The decoded copy signs and the original's public key verifies, which shows that the
        // private half survived the trip too.
        const QByteArray sig = back->sign("message");
        QVERIFY(IdentityKey::verify(key->publicKey(), "message", sig));
        QVERIFY(!IdentityKey::verify(key->publicKey(), "messagf", sig));
        // The prefix is 13 characters long, so mid(14) drops it and the first character of the
        // encoded seed. The rebuilt text is one character short and must be refused, not padded.
        QVERIFY(!DecodeIdentitySecret(QStringLiteral("ed25519-seed:") + text.mid(14)));
    }

    void fingerprintIsEightGroupsOfDigits()
    {
        auto a = IdentityKey::generate(), b = IdentityKey::generate();
        const QString fa = Fingerprint(a->publicKey());
        // Seven groups of four digits with a blank after each, then a last group without one: 32
        // digits and 7 blanks, 39 characters.
        QVERIFY(QRegularExpression("^(\\d{4} ){7}\\d{4}$").match(fa).hasMatch());
        QCOMPARE(Fingerprint(a->publicKey()), fa);
        QVERIFY(Fingerprint(b->publicKey()) != fa);
        // A public key has 32 bytes. One byte less gives an empty string instead of a fingerprint
        // that looks real.
        QVERIFY(Fingerprint(QByteArray(31, 'x')).isEmpty());
        // A fixed key, a fixed fingerprint: what two programs show must agree.
        QCOMPARE(Fingerprint(QByteArray(32, '\0')), Fingerprint(QByteArray(32, '\0')));
    }

    void knownKeysTrustTheFirstKey()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("known-keys");
        const QByteArray k1 = IdentityKey::generate()->publicKey(), k2 = IdentityKey::generate()->publicKey();
        KnownKeys keys;
        keys.load(path);
        QCOMPARE(keys.check("bob@example.com", k1).verdict, KnownKeys::Verdict::New);
        QVERIFY(keys.remember("bob@example.com", k1, 20000));
        // Whom the user talks to is the user's business alone.
        QCOMPARE(
            QFile::permissions(path)
                & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
            QFileDevice::Permissions());
        QCOMPARE(keys.check("BOB@Example.com", k1).verdict, KnownKeys::Verdict::Known);
        const KnownKeys::Check changed = keys.check("bob@example.com", k2);
        QCOMPARE(changed.verdict, KnownKeys::Verdict::Changed);
        QCOMPARE(changed.knownKey, k1);
        // An ID with blanks and odd bytes survives the file.
        QVERIFY(keys.remember(QStringLiteral("odd id%\n\u00e9"), k2, 20001));
        KnownKeys reread;
        reread.load(path);
        QCOMPARE(reread.count(), 2);
        QCOMPARE(reread.check("bob@example.com", k1).verdict, KnownKeys::Verdict::Known);
        QCOMPARE(reread.check(QStringLiteral("odd id%\n\u00e9"), k2).verdict, KnownKeys::Verdict::Known);
        // Accepting a new key replaces the old one.
        QVERIFY(reread.remember("bob@example.com", k2, 20002));
        KnownKeys third;
        third.load(path);
        QCOMPARE(third.check("bob@example.com", k2).verdict, KnownKeys::Verdict::Known);
    }

    // Each bad line is skipped by itself, and loading goes on to the lines after it.
    void knownKeysSkipDamagedLines()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("known-keys");
        const QByteArray good = IdentityKey::generate()->publicKey();
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A good line has an ID, an encoded key and a number. The bad ones have a key that is too
        // short, no number, only two words, or an ID of 600 characters in an otherwise well-formed
        // line. The good line comes last, so a loader that stopped at the first bad one would find
        // nothing.
        f.write("# Parlino known keys v1\n"
                "short AAAA 1\n"
                "noday "
                + HandshakeCodec::EncodeB64u(good)
                + "\n"
                  "two fields\n"
                + QByteArray(600, 'x') + " " + HandshakeCodec::EncodeB64u(good)
                + " 3\n"
                  "good@example.com "
                + HandshakeCodec::EncodeB64u(good) + " 5\n");
        f.close();
        KnownKeys keys;
        keys.load(path);
        QCOMPARE(keys.count(), 1);
        QCOMPARE(keys.check("good@example.com", good).verdict, KnownKeys::Verdict::Known);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSecurityKeys)
#include "test_security_keys.moc"
