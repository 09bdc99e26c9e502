#include "TestSupport.h"

#include "base/files/Folders.h"
#include "base/platform/NamedSounds.h"
#include "base/settings/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

#include <mutex>
#include <thread>

namespace {

// A failed check returns from this helper only, but QtTest still marks the running test as failed.
void touch(const QString& path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// Files only, sorted by name, so that results can be compared with a fixed list; subfolders need a
// check of their own.
QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// Remembers on which thread each sound was started.
class ThreadRecordingPlayer : public SoundPlayer
{
public:
    void play(const QString&) override { note(); }
    void playDefault() override { note(); }
    void beep() override { note(); }
    QList<QThread*> threads() const
    {
        std::lock_guard g(m_mutex);
        return m_threads;
    }

private:
    // May be called from any thread, so the list is changed only under the mutex. threads() takes
    // the same lock and returns a copy.
    void note()
    {
        std::lock_guard g(m_mutex);
        m_threads << QThread::currentThread();
    }
    mutable std::mutex m_mutex;
    QList<QThread*> m_threads;
};

}  // namespace

class TestFoldersSounds : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void adsFolderLosesEveryAdFileWhateverItsCase()
    {
        TestApp t;
        const QString ads = AppFolders::adsFolder();
        QDir().mkpath(ads);
        // The last three names must stay: .txt is another suffix, .ADX only begins like .ad, and
        // "ad" has no dot at all.
        for (const char* n : {"a.AD", "b.ad", "c.Ad", "keep.txt", "keep.ADX", "ad"})
            touch(ads + QLatin1Char('/') + QLatin1String(n));
        QDir().mkpath(ads + QStringLiteral("/sub.AD"));  // a folder is not a file
        t.app.PrepareAdsFolder();
        QCOMPARE(namesIn(ads),
                 QStringList({QStringLiteral("ad"), QStringLiteral("keep.ADX"), QStringLiteral("keep.txt")}));
        QVERIFY(QFileInfo(ads + QStringLiteral("/sub.AD")).isDir());
    }

    void logsStayUnlessAskedToGo_data()
    {
        QTest::addColumn<int>("deleteLogs");
        QTest::addColumn<QStringList>("left");
        // ann.TXT goes with the logs in the other row, so the suffix counts in either case;
        // notes.md is no log and stays in both.
        QTest::newRow("kept") << 0 << QStringList({"Group Chat Log.txt", "ann.TXT", "notes.md"});
        QTest::newRow("deleted") << 1 << QStringList({"notes.md"});
    }
    void logsStayUnlessAskedToGo()
    {
        QFETCH(int, deleteLogs);
        QFETCH(QStringList, left);
        TestApp t;
        t.settings().writeInt(Keys::deleteLogsOnOpen, deleteLogs);
        const QString logs = AppFolders::logsFolder();
        QDir().mkpath(logs);
        for (const char* n : {"Group Chat Log.txt", "ann.TXT", "notes.md"})
            touch(logs + QLatin1Char('/') + QLatin1String(n));
        t.app.PrepareLogsFolder();
        QStringList expected = left;
        // Brings the expected names into the order namesIn() returns, where capitals come before
        // small letters.
        expected.sort();
        QCOMPARE(namesIn(logs), expected);
    }

    void missingFoldersAreCreated()
    {
        TestApp t;
        // Makes sure the folder is really absent at first; otherwise the check after the calls
        // would prove nothing.
        QVERIFY(!QFileInfo::exists(AppFolders::logsFolder()));
        t.app.PrepareAdsFolder();
        t.app.PrepareLogsFolder();
        QVERIFY(QFileInfo(AppFolders::logsFolder()).isDir());
        QVERIFY(QFileInfo(AppFolders::adsFolder()).isDir());
    }

    void programFolderHasNoTrailingSeparator()
    {
        const QString folder = GetProgramFolder();
        QVERIFY(!folder.endsWith(QLatin1Char('/')));
        QCOMPARE(AppFolders::brandingFile(), folder + QStringLiteral("/PLConfig.cfg"));
    }

    void readableDataIsFoundBesideTheProgramFirst()
    {
        QTemporaryDir prefix;
        const QString bin = prefix.filePath(QStringLiteral("bin"));
        const QString shared = prefix.filePath(QStringLiteral("share/parlino/Parlino Sounds"));
        QDir().mkpath(bin);
        QDir().mkpath(shared);
        AppFolders::overrideProgramFolder(bin);
        // At this point only the shared folder exists, so the lookup has to go from bin to its
        // sibling share/parlino.
        QCOMPARE(AppFolders::soundsFolder(), QDir::cleanPath(shared));
        QDir().mkpath(bin + QStringLiteral("/Parlino Sounds"));
        // Now both folders exist, and the one beside the program must win.
        QCOMPARE(AppFolders::soundsFolder(), bin + QStringLiteral("/Parlino Sounds"));
        AppFolders::overrideProgramFolder(QString());
    }

    void namedSounds_data()
    {
        QTest::addColumn<int>("soundsOn");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("played");
        QTest::newRow("on") << 1 << "Hello.wav" << QStringList({"Hello.wav"});
        QTest::newRow("off") << 0 << "Hello.wav" << QStringList();
        QTest::newRow("off, request") << 0 << "Chat Request Arrives.wav" << QStringList();
        // "<default>" is what the recording player notes when the default sound is played instead
        // of a file.
        QTest::newRow("missing file") << 1 << "Nope.wav" << QStringList({"<default>"});
    }
    void namedSounds()
    {
        QFETCH(int, soundsOn);
        QFETCH(QString, file);
        QFETCH(QStringList, played);
        TestApp t;
        QTemporaryDir program;
        QDir().mkpath(program.filePath(QStringLiteral("Parlino Sounds")));
        // Both files have to exist, or the "on" row would fall back to the default sound.
        for (const char* n : {"Hello.wav", "Chat Request Arrives.wav"}) {
            touch(program.filePath(QStringLiteral("Parlino Sounds/")) + QLatin1String(n));
        }
        AppFolders::overrideProgramFolder(program.path());
        t.app.flags().soundsOn.store(soundsOn);
        t.app.sounds().PlayNamedSound(file);
        // Cleared before the comparison, since a failing QCOMPARE leaves the function at once and
        // would keep the override for later tests.
        AppFolders::overrideProgramFolder(QString());
        QCOMPARE(t.sound.played, played);
    }

    // The mail threads play sounds too: the player (one audio object, not
    // made for several threads) is driven on the UI thread whoever asks.
    void soundsAskedForByAWorkerPlayOnTheUiThread()
    {
        ThreadRecordingPlayer player;
        const std::atomic<int> on{1};
        NamedSounds sounds(player, on);
        std::thread worker([&sounds] {
            sounds.PlayNamedSound(QStringLiteral("Hello.wav"));
            sounds.Beep();
        });
        // This thread is blocked until the worker ends, so a sound request must not wait for the
        // UI thread: the two would wait for each other.
        worker.join();
        // Runs the event loop while it waits, which lets calls queued by the worker reach the
        // player.
        QTRY_COMPARE(player.threads().size(), 2);
        for (QThread* t : player.threads()) QCOMPARE(t, QThread::currentThread());
    }

    void theProgramShipsItsSounds()
    {
        // The build puts the synthesized sounds beside the program.
        const QString folder = qEnvironmentVariable("PARLINO_BIN_DIR") + QStringLiteral("/Parlino Sounds");
        for (const char* n : {"Hello.wav", "Bye.wav", "Chat Request Arrives.wav", "Default.wav", "Note.wav", "Hey.wav",
                              "Stop.wav", "What.wav"}) {
            QFile f(folder + QLatin1Char('/') + QLatin1String(n));
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
            const QByteArray head = f.read(44);
            QVERIFY(head.startsWith("RIFF"));
            // A WAV file starts with "RIFF" and a four-byte size, so the format names begin at
            // byte 8.
            QCOMPARE(head.mid(8, 8), QByteArray("WAVEfmt "));
            // 44 bytes is the length of a plain WAV header; more than 2000 bytes must follow it.
            QVERIFY(f.size() > 44 + 2000);  // a real, audible tone
        }
    }
};

QTEST_GUILESS_MAIN(TestFoldersSounds)
#include "test_folders_sounds.moc"
