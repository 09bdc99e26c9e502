#include "TestSupport.h"

#include "base/settings/SettingsKeys.h"
#include "contacts/KibbitDoc.h"
#include "directory/DirectoryKeys.h"
#include "directory/DirectoryRequest.h"
#include "portmapping/PortMappingKeys.h"
#include "prefs/PreferencesValues.h"
#include "prefs/PrefsValidation.h"

#include <QTest>

#include <future>

// QTest keeps table cells in QVariant, so the type must be known to Qt's meta-type system before
// directoryFollowUps can use a PreferencesValues column.
Q_DECLARE_METATYPE(PreferencesValues)

namespace {

// Whether a thread other than this one could take the lock right now.
bool freeForOtherThreads(RecursiveMutex& lock)
{
    // The lock is recursive, so a try from the calling thread would succeed even while that thread
    // holds it. launch::async forces a second thread; a deferred task would run inside get() on
    // the caller and give the wrong answer.
    return std::async(std::launch::async,
                      [&lock] {
                          // The thread that took the mutex must also release it, so the unlock
                          // happens here and not in the caller.
                          const bool got = lock.try_lock();
                          if (got) lock.unlock();
                          return got;
                      })
        .get();
}

}  // namespace

// The checks, the inches/twips conversion, reading the values, writing them
// back and what the directory is asked to do afterwards.
class TestPreferencesValues : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The field is limited to 5 to 60000, so -1 can mark a refusal without clashing with an
    // accepted value. The rows also fix which message wins: text that is no whole number gets the
    // type message, a readable number outside the limits gets the range message.
    void wholeNumberChecks_data()
    {
        QTest::addColumn<bool>("unsignedField");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");  // -1: refused
        QTest::addColumn<QString>("message");
        const QString range = QStringLiteral("Please enter an integer between 5 and 60000.");
        const QString positive = QStringLiteral("Please enter a positive integer.");
        const QString integer = QStringLiteral("Please enter an integer.");
        QTest::newRow("lowest") << true << "5" << 5 << "";
        QTest::newRow("highest") << true << "60000" << 60000 << "";
        QTest::newRow("blanks and plus") << true << "  +20 " << 20 << "";
        QTest::newRow("below") << true << "4" << -1 << range;
        QTest::newRow("above") << true << "60001" << -1 << range;
        // Too big for a 32-bit int, yet still read as a number, so the answer is the range
        // message. Compare the 23-digit row below, which does not fit in 64 bits and counts as no
        // integer.
        QTest::newRow("too long for int") << true << "99999999999" << -1 << range;
        QTest::newRow("minus, unsigned") << true << "-5" << -1 << positive;
        QTest::newRow("letters, unsigned") << true << "abc" << -1 << positive;
        QTest::newRow("empty, unsigned") << true << "" << -1 << positive;
        QTest::newRow("decimal, unsigned") << true << "20.5" << -1 << positive;
        QTest::newRow("digits then letters") << false << "18236x" << -1 << integer;
        QTest::newRow("letters, signed") << false << "abc" << -1 << integer;
        QTest::newRow("sign only") << false << "-" << -1 << integer;
        QTest::newRow("inner blank") << false << "18 236" << -1 << integer;
        QTest::newRow("beyond 64 bits") << false << "99999999999999999999999" << -1 << integer;
        // A signed field accepts the minus as part of an integer and then finds -20 below 5. The
        // unsigned check already refuses -5 for its sign, with the other message.
        QTest::newRow("minus, signed, out of range") << false << "-20" << -1 << range;
        QTest::newRow("signed in range") << false << "60000" << 60000 << "";
    }
    void wholeNumberChecks()
    {
        QFETCH(bool, unsignedField);
        QFETCH(QString, text);
        QFETCH(int, expected);
        QFETCH(QString, message);
        const FieldValue<int> v = unsignedField ? CheckPositiveInteger(text, 5, 60000) : CheckInteger(text, 5, 60000);
        QCOMPARE(v.ok(), expected != -1);
        // The value is read only after ok(), since a refused field has no number to compare.
        if (v.ok()) QCOMPARE(*v.value, expected);
        QCOMPARE(v.message, message);
    }

    // Both limits belong to the range: 0.5 and 4 pass, 0.4 and 4.5 do not. A negative number is
    // still a number and gets the range message, while a decimal comma or a trailing unit makes
    // the whole text unreadable.
    void numberChecks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QString>("message");
        const QString range = QStringLiteral("Please enter a number between 0.5 and 4.");
        const QString number = QStringLiteral("Please enter a number.");
        QTest::newRow("lowest") << "0.5" << true << "";
        QTest::newRow("highest") << "4" << true << "";
        QTest::newRow("no leading zero") << ".75" << true << "";
        QTest::newRow("exponent") << "1e0" << true << "";
        QTest::newRow("blanks") << " 1.1 " << true << "";
        QTest::newRow("0.4") << "0.4" << false << range;
        QTest::newRow("4.5") << "4.5" << false << range;
        QTest::newRow("negative") << "-1" << false << range;
        QTest::newRow("letters") << "wide" << false << number;
        QTest::newRow("empty") << "" << false << number;
        QTest::newRow("comma") << "1,5" << false << number;
        // Expected to be refused as no number, like nan below, and not as a value above the upper
        // limit.
        QTest::newRow("infinity") << "inf" << false << number;
        QTest::newRow("not a number") << "nan" << false << number;
        QTest::newRow("unit") << "1in" << false << number;
    }
    void numberChecks()
    {
        QFETCH(QString, text);
        QFETCH(bool, passes);
        QFETCH(QString, message);
        // The limits come from PrefsBounds while the expected message spells out 0.5 and 4, so
        // changing either constant means changing the rows too.
        const FieldValue<float> v = CheckNumber(text, PrefsBounds::MinTabWidth, PrefsBounds::MaxTabWidth);
        QCOMPARE(v.ok(), passes);
        QCOMPARE(v.message, message);
    }

    // An inch has 1440 twips: 0.75 * 1440 = 1080 and 1.1 * 1440 = 1584.
    void tabWidthInInchesAndTwips_data()
    {
        QTest::addColumn<QString>("inches");
        QTest::addColumn<int>("twips");
        QTest::newRow("0.75") << "0.75" << 1080;
        QTest::newRow("1.1") << "1.1" << 1584;
        QTest::newRow("0.3") << "0.3" << 432;
        // The float nearest to 0.7 is slightly less than 0.7. Multiplied by 1440 in float, the
        // product rounds to exactly 1008; the same float multiplied in double gives about
        // 1007.99998, which would be cut to 1007.
        QTest::newRow("0.7 cut in float") << "0.7" << 1008;
        QTest::newRow("cut, not rounded") << "0.5009" << 721;
        QTest::newRow("4") << "4" << 5760;
    }
    void tabWidthInInchesAndTwips()
    {
        QFETCH(QString, inches);
        QFETCH(int, twips);
        // Wider limits than the preferences use, so that 0.3, which is below their minimum of 0.5,
        // still reaches the conversion.
        const FieldValue<float> v = CheckNumber(inches, 0.1f, 10.f);
        QVERIFY(v.ok());
        QCOMPARE(TwipsFromInches(*v.value), twips);
    }

    // The way back divides by 1440 and shows at most six significant digits without trailing
    // zeros: 1000 / 1440 = 0.69444... becomes 0.694444. A stored 7200 is shown as 5 although the
    // field would refuse that as input; showing does not clamp.
    void tabWidthShownInInches_data()
    {
        QTest::addColumn<int>("twips");
        QTest::addColumn<QString>("shown");
        QTest::newRow("default") << 720 << "0.5";
        QTest::newRow("1080") << 1080 << "0.75";
        QTest::newRow("1584") << 1584 << "1.1";
        QTest::newRow("five inches, beyond the bounds") << 7200 << "5";
        QTest::newRow("six digits") << 1000 << "0.694444";
    }
    void tabWidthShownInInches()
    {
        QFETCH(int, twips);
        QFETCH(QString, shown);
        QCOMPARE(FloatText(InchesFromTwips(twips)), shown);
    }

    void loadsSettingsAndCachedValues()
    {
        TestApp t;
        SettingsStore& s = t.settings();
        s.writeText(Keys::EmailAddress, QStringLiteral("ann@example.org"));
        s.writeText(Keys::SecurityWord, QStringLiteral("owl"));
        s.writeText(Keys::POP3Password, QStringLiteral("pw"));
        s.writeText(Keys::SMTPAccount, QStringLiteral("ann"));
        s.writeText(Keys::SMTPPassword, QStringLiteral("smtp-pw"));
        s.writeInt(Keys::SMTPStartTLS, 1);
        s.writeInt(Keys::showMe, 0);
        s.writeInt(Keys::tabWidth, 1080);
        // Cached values come from the application, not from the file.
        s.writeInt(Keys::requestDelay, 99);
        s.writeInt(Keys::chatColor, 1);
        s.writeInt(Keys::useDirectory, 1);
        s.writeInt(Keys::usePortMapping, 0);
        t.app.flags().requestDelay.store(30);
        t.app.flags().mailboxAutoCheck.store(0);
        t.app.flags().chatColor.store(255);
        t.app.flags().loggingOn.store(0);
        t.app.flags().directoryEnabled.store(0);

        const PreferencesValues v = LoadPreferences(t.app.preferences());
        QCOMPARE(v.id, QStringLiteral("ann@example.org"));
        QCOMPARE(v.securityWord, QStringLiteral("owl"));
        QCOMPARE(v.pop3Password, QStringLiteral("pw"));
        QCOMPARE(v.smtpAccount, QStringLiteral("ann"));
        QCOMPARE(v.smtpPassword, QStringLiteral("smtp-pw"));
        QCOMPARE(v.smtpStartTls, true);
        QCOMPARE(v.requireMailTls, false);
        QCOMPARE(v.requestDelay, 30);
        QCOMPARE(v.requestLoop, false);
        QCOMPARE(v.chatColor, 255u);
        QCOMPARE(v.loggingOn, false);
        QCOMPARE(v.useDirectory, false);
        QCOMPARE(v.showMe, false);
        QCOMPARE(v.usePortMapping, false);
        QCOMPARE(v.tabWidth, 1080);
        // Absent keys: their defaults.
        QCOMPARE(v.fontFace, QStringLiteral("MS Sans Serif"));
        QCOMPARE(v.fontSize, 1);
        QCOMPARE(v.directoryHost, QString::fromLatin1(Defaults::DirectoryServer));
        QCOMPARE(v.directoryPort, 18236);
        QCOMPARE(v.deleteLogsOnOpen, false);
        QCOMPARE(v.closeToTray, false);
    }

    void applyWritesEveryValueAndTheCaches()
    {
        TestApp t;
        const PreferencesValues before = LoadPreferences(t.app.preferences());
        PreferencesValues v = before;
        v.id = QStringLiteral("john smith");
        v.nickName = QStringLiteral("big john");
        v.securityWord = QStringLiteral("two words");
        v.smtpHost = QStringLiteral("smtp.example.org");
        v.pop3Host = QStringLiteral("pop.example.org");
        v.pop3Account = QStringLiteral("john");
        v.pop3Password = QStringLiteral("secret pw");
        v.smtpAccount = QStringLiteral("john s");
        v.smtpPassword = QStringLiteral("smtp secret");
        v.smtpStartTls = true;
        v.requireMailTls = true;
        v.requestDelay = 45;
        v.requestLoop = false;
        v.chatColor = 0x00FF0000;  // pure blue
        v.fontFace = QStringLiteral("DejaVu Sans");
        v.fontSize = 9;
        v.tabWidth = 1584;
        v.loggingOn = false;
        v.deleteLogsOnOpen = true;
        v.closeToTray = true;
        v.showMe = false;
        v.useDirectory = false;
        v.directoryHost = QStringLiteral("dir.example.org");
        v.directoryPort = 20000;
        v.usePortMapping = false;
        ApplyPreferences(t.app.preferences(), before, v);

        SettingsStore& s = t.settings();
        QCOMPARE(s.readText(Keys::EmailAddress), QStringLiteral("john_smith"));
        QCOMPARE(s.readText(Keys::NickName), QStringLiteral("big_john"));
        QCOMPARE(s.readText(Keys::SecurityWord), QStringLiteral("two_words"));
        QCOMPARE(s.readText(Keys::SMTPServerName), QStringLiteral("smtp.example.org"));
        QCOMPARE(s.readText(Keys::POP3ServerName), QStringLiteral("pop.example.org"));
        QCOMPARE(s.readText(Keys::POP3Account), QStringLiteral("john"));
        // The password keeps its blank: only the three identity texts lose theirs.
        QCOMPARE(s.readText(Keys::POP3Password), QStringLiteral("secret pw"));
        QCOMPARE(s.readText(Keys::SMTPAccount), QStringLiteral("john s"));
        QCOMPARE(s.readText(Keys::SMTPPassword), QStringLiteral("smtp secret"));
        QCOMPARE(s.readInt(Keys::SMTPStartTLS), 1);
        QCOMPARE(s.readInt(Keys::requireMailTLS), 1);
        QCOMPARE(s.readText(Keys::fontFace), QStringLiteral("DejaVu Sans"));
        QCOMPARE(s.readInt(Keys::fontSize), 9);
        QCOMPARE(s.readInt(Keys::tabWidth), 1584);
        QCOMPARE(s.readInt(Keys::chatColor), 0x00FF0000);
        QCOMPARE(s.readInt(Keys::loggingOn), 0);
        QCOMPARE(s.readInt(Keys::deleteLogsOnOpen), 1);
        QCOMPARE(s.readInt(Keys::closeToTray), 1);
        QCOMPARE(s.readInt(Keys::useDirectory), 0);
        QCOMPARE(s.readInt(Keys::showMe), 0);
        QCOMPARE(s.readText(Keys::directoryServerV2), QStringLiteral("dir.example.org"));
        QCOMPARE(s.readInt(Keys::directoryServerPortV2), 20000);
        QCOMPARE(s.readInt(Keys::usePortMapping), 0);
        QCOMPARE(t.app.flags().chatColor.load(), 0x00FF0000u);
        QCOMPARE(t.app.flags().loggingOn.load(), 0);
        QCOMPARE(t.app.flags().directoryEnabled.load(), 0);
        QCOMPARE(t.app.flags().requestDelay.load(), 45);
        QCOMPARE(t.app.flags().mailboxAutoCheck.load(), 0);
        // Delay and automatic check reach the file only at exit.
        QVERIFY(!s.contains(Keys::requestDelay));
        QVERIFY(!s.contains(Keys::requestLoop));
        // Secrets never reach the settings file in plain text.
        s.sync();
        const QByteArray file = FileBytes(t.settingsFile());
        QVERIFY(file.contains("john_smith"));
        QVERIFY(!file.contains("two_words"));
        QVERIFY(!file.contains("secret pw"));
        QVERIFY(!file.contains("smtp secret"));
        // With a desktop keyring (scripts/test) they are kept there for the next run.
        if (!qEnvironmentVariableIsEmpty("PARLINO_KEYRING")) {
            auto nextRun = SettingsStore::onFile(t.settingsFile(), t.keyringService);
            nextRun->useKeyring(&t.app.keyring());
            QCOMPARE(nextRun->readText(Keys::SecurityWord), QStringLiteral("two_words"));
            QCOMPARE(nextRun->readText(Keys::POP3Password), QStringLiteral("secret pw"));
            QCOMPARE(nextRun->readText(Keys::SMTPPassword), QStringLiteral("smtp secret"));
        }
    }

    // The chat windows re-read the settings on Hint::ChatFonts: by then every chat
    // setting and cache holds its new value, the directory ones are still to
    // come, and the worker threads cannot read half-written identity settings.
    void fontHintFollowsTheChatSettingsUnderTheLock()
    {
        TestApp t;
        // A fresh application has directoryEnabled at 1 and no directory keys in its store. The
        // checks on the directory further down rely on that starting point.
        const PreferencesValues before = LoadPreferences(t.app.preferences());
        PreferencesValues v = before;
        v.fontFace = QStringLiteral("DejaVu Serif");
        v.fontSize = 9;
        v.tabWidth = 1080;
        v.chatColor = 255;
        v.loggingOn = false;
        v.requestDelay = 60;
        v.useDirectory = false;
        v.directoryPort = 20000;

        // What the listener finds at the moment of the hint. The start values are picked to fail
        // the checks if the hint does not come: no hint counted, -1 for the numbers and a worker
        // that got the lock.
        struct Seen {
            int hints = 0;
            QString face;
            int size = -1, tab = -1, colour = -1, directoryPort = -1, useDirectorySetting = -1;
            unsigned colourCache = 0;
            int loggingCache = -1, delayCache = -1, directoryCache = -1;
            bool workerGotLock = true;
        } seen;
        // The slot runs inside ApplyPreferences, on the same thread, so it sees the save half
        // done. A queued connection would run after the save and prove nothing about the order.
        connect(t.app.document(), &CKibbitDoc::updated, this, [&](QObject*, const DocumentUpdate& update) {
            if (update.hint != Hint::ChatFonts) return;
            SettingsStore& s = t.settings();
            ++seen.hints;
            seen.face = s.readText(Keys::fontFace);
            seen.size = s.readInt(Keys::fontSize);
            seen.tab = s.readInt(Keys::tabWidth);
            seen.colour = s.readInt(Keys::chatColor);
            seen.colourCache = t.app.flags().chatColor.load();
            seen.loggingCache = t.app.flags().loggingOn.load();
            seen.delayCache = t.app.flags().requestDelay.load();
            seen.directoryCache = t.app.flags().directoryEnabled.load();
            // The fallback of -1 tells a key that has not been written yet from a stored 0 or a
            // real port.
            seen.useDirectorySetting = s.readInt(Keys::useDirectory, -1);
            seen.directoryPort = s.readInt(Keys::directoryServerPortV2, -1);
            // Asked from another thread on purpose: this one already holds the recursive lock here
            // and would be let in again.
            seen.workerGotLock = freeForOtherThreads(t.app.identity().IdentityLock());
        });
        ApplyPreferences(t.app.preferences(), before, v);

        QCOMPARE(seen.hints, 1);
        QCOMPARE(seen.face, QStringLiteral("DejaVu Serif"));
        QCOMPARE(seen.size, 9);
        QCOMPARE(seen.tab, 1080);
        QCOMPARE(seen.colour, 255);
        QCOMPARE(seen.colourCache, 255u);
        QCOMPARE(seen.loggingCache, 0);
        // The delay is already in its flag by now, although its key is written to the file only at
        // exit.
        QCOMPARE(seen.delayCache, 60);
        // Still the old value, although the new settings switch the directory off. Together with
        // the two -1 results below it shows that the directory part is saved after the hint.
        QCOMPARE(seen.directoryCache, 1);
        QCOMPARE(seen.useDirectorySetting, -1);
        QCOMPARE(seen.directoryPort, -1);
        QVERIFY(!seen.workerGotLock);
        // Released again afterwards.
        QVERIFY(freeForOtherThreads(t.app.identity().IdentityLock()));
    }

    // Two independent results per change. Renewing the registration follows from the ID, the
    // security word and the two switches; making requests due follows from the switches, the host
    // and the port. Only the switches cause both.
    void directoryFollowUps_data()
    {
        QTest::addColumn<PreferencesValues>("stored");
        QTest::addColumn<bool>("renew");
        QTest::addColumn<bool>("due");
        PreferencesValues base;
        base.id = QStringLiteral("ann");
        base.securityWord = QStringLiteral("owl");
        base.directoryHost = QStringLiteral("dir.example.org");
        // Each row starts from its own copy of base, so a change made for one row cannot leak into
        // the next.
        auto with = [&](auto change) {
            PreferencesValues v = base;
            change(v);
            return v;
        };
        QTest::newRow("nothing") << base << false << false;
        QTest::newRow("nick name only") << with([](auto& v) { v.nickName = QStringLiteral("Annie"); }) << false
                                        << false;
        QTest::newRow("mail and chat settings") << with([](auto& v) {
            v.smtpHost = QStringLiteral("smtp");
            v.pop3Password = QStringLiteral("pw");
            v.fontSize = 9;
            v.chatColor = 255;
        }) << false << false;
        QTest::newRow("ID") << with([](auto& v) { v.id = QStringLiteral("ann2"); }) << true << false;
        // The ID is compared with case, so "ann" to "Ann" counts as a new ID.
        QTest::newRow("ID, case only") << with([](auto& v) { v.id = QStringLiteral("Ann"); }) << true << false;
        QTest::newRow("security word") << with([](auto& v) { v.securityWord = QStringLiteral("bat"); }) << true
                                       << false;
        QTest::newRow("directory flag") << with([](auto& v) { v.useDirectory = false; }) << true << true;
        QTest::newRow("show me") << with([](auto& v) { v.showMe = false; }) << true << true;
        QTest::newRow("host") << with([](auto& v) { v.directoryHost = QStringLiteral("other"); }) << false << true;
        QTest::newRow("port") << with([](auto& v) { v.directoryPort = 20000; }) << false << true;
    }
    void directoryFollowUps()
    {
        QFETCH(PreferencesValues, stored);
        QFETCH(bool, renew);
        QFETCH(bool, due);
        // Must match base in the data function field by field; otherwise the row "nothing" would
        // already see a difference.
        PreferencesValues before;
        before.id = QStringLiteral("ann");
        before.securityWord = QStringLiteral("owl");
        before.directoryHost = QStringLiteral("dir.example.org");
        // Works on two plain sets of values, so no application or store is needed here.
        const DirectoryFollowUps f = FollowUpsFor(before, stored);
        QCOMPARE(f.renewRegistration, renew);
        QCOMPARE(f.makeRequestsDue, due);
    }

    // An ID typed with a blank is compared as it is stored.
    void blankInTheIdRenewsOnlyWhenTheStoredIdChanges()
    {
        TestApp t;
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("john_smith"));
        const PreferencesValues before = LoadPreferences(t.app.preferences());
        PreferencesValues v = before;
        v.id = QStringLiteral("john smith");
        // "john smith" is stored as "john_smith", which is what the store already holds, so
        // neither follow-up is asked for. Comparing the typed text would renew the registration on
        // each such save.
        QCOMPARE(ApplyPreferences(t.app.preferences(), before, v), DirectoryFollowUps{});
        v.id = QStringLiteral("john smyth");
        // Loads the old values again because the call above has saved. "john_smyth" now differs
        // from the stored "john_smith" and the registration is renewed.
        QVERIFY(ApplyPreferences(t.app.preferences(), LoadPreferences(t.app.preferences()), v).renewRegistration);
    }

    // MakeDirectoryRequestsDue as the queue shows it: sent requests get a
    // full burst again and are due at the next pass.
    void queuedRequestsBecomeDueOnlyWhenTheServerOrSwitchesChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("due");
        QTest::newRow("nick name") << "nick" << false;
        QTest::newRow("security word") << "word" << false;
        QTest::newRow("host") << "host" << true;
        QTest::newRow("port") << "port" << true;
        QTest::newRow("directory off") << "directory" << true;
        QTest::newRow("hidden") << "showMe" << true;
    }
    void queuedRequestsBecomeDueOnlyWhenTheServerOrSwitchesChange()
    {
        QFETCH(QString, change);
        QFETCH(bool, due);
        TestApp t;
        const std::time_t now = t.clock.seconds;
        CDirectoryRequest* query = t.app.directory().queue().AddDirectoryRequest("bob", '?', 60, 5);
        // Sent just now and out of retries: a request that would not go out again soon. Any reset
        // of either value is therefore visible below.
        query->SetLastSent(now);
        query->SetRetriesLeft(0);

        const PreferencesValues before = LoadPreferences(t.app.preferences());
        PreferencesValues v = before;
        // The change column picks one field by name. A misspelt name would match no line and leave
        // v equal to before, so only a row expecting a due request would notice.
        if (change == QLatin1String("nick")) v.nickName = QStringLiteral("Bobby");
        if (change == QLatin1String("word")) v.securityWord = QStringLiteral("new");
        if (change == QLatin1String("host")) v.directoryHost = QStringLiteral("dir.example.org");
        if (change == QLatin1String("port")) v.directoryPort = 18237;
        if (change == QLatin1String("directory")) v.useDirectory = false;
        if (change == QLatin1String("showMe")) v.showMe = false;
        // The returned follow-ups are ignored here, since the call itself also carries them out on
        // the queue.
        ApplyPreferences(t.app.preferences(), before, v);

        QCOMPARE(t.app.directory().queue().count(), 1);
        QCOMPARE(query->GetRetriesLeft(), due ? 5 : 0);
        // An untouched request keeps now as its last sending time, which is not before now - 60. A
        // due one has been moved back by more than its 60 seconds.
        QCOMPARE(query->GetLastSent() < now - 60, due);
    }
};

// A core application is enough, as nothing here creates a widget.
QTEST_GUILESS_MAIN(TestPreferencesValues)
#include "test_preferences_values.moc"
