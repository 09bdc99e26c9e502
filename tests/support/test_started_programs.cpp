// The tests start helper programs (Xvfb, mail servers, the directory server)
// with QProcess while their own threads run. A started program reports its
// output, exit code and failure to start; and under ThreadSanitizer the
// thread that started it is still watched: its locks order what it hands to
// another thread, and a race of its own is still reported. Each of those two
// runs in a copy of this program started for it (--locked, --racing), whose
// report is read.
#include <QProcess>
#include <QTest>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

bool runTrue()
{
    QProcess p;
    p.start(QStringLiteral("true"), {});
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

// A worker reads the list under the lock while this thread appends to it,
// under the lock when `locked`, else without it (a race).
int handOff(bool locked)
{
    std::mutex lock;
    std::vector<int> items;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            std::lock_guard g(lock);
            if (!items.empty() && items.back() < 0) std::abort();
        }
    });
    for (int i = 1; i <= 100; ++i) {
        if (locked) {
            std::lock_guard g(lock);
            items.push_back(i);
        } else {
            items.push_back(i);
        }
        std::this_thread::yield();
    }
    stop = true;
    reader.join();
    return 0;
}

// --locked: the program is started while this is the only thread, then the
// list is handed over under the lock. --racing: started while another thread
// runs, then handed over without the lock.
int runCopy(const char* mode)
{
    if (std::strcmp(mode, "--locked") == 0) {
        if (!runTrue()) return 2;
        return handOff(true);
    }
    std::atomic<bool> done{false};
    std::thread other([&] {
        while (!done.load()) std::this_thread::yield();
    });
    const bool ran = runTrue();
    done = true;
    other.join();
    if (!ran) return 2;
    return handOff(false);
}

QString copyReport(const char* mode)
{
    QProcess copy;
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(mode)});
    if (!copy.waitForFinished(60000)) return QStringLiteral("did not finish");
    return QString::fromLocal8Bit(copy.readAll());
}

}  // namespace

class TestStartedPrograms : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aStartedProgramReports()
    {
        QProcess echo;
        echo.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo hello; exit 3")});
        QVERIFY(echo.waitForFinished(10000));
        QCOMPARE(echo.readAllStandardOutput(), QByteArray("hello\n"));
        QCOMPARE(echo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(echo.exitCode(), 3);

        QProcess missing;
        missing.start(QStringLiteral("/nonexistent/program"), {});
        QVERIFY(!missing.waitForStarted(10000));
        QCOMPARE(missing.error(), QProcess::FailedToStart);
    }

    void theStartingThreadIsStillWatched()
    {
        if (!kThreadSanitizer) QSKIP("only the ThreadSanitizer build watches threads");
        const QString locked = copyReport("--locked");
        QVERIFY2(!locked.contains(QStringLiteral("WARNING: ThreadSanitizer")), qPrintable(locked));
        const QString racing = copyReport("--racing");
        QVERIFY2(racing.contains(QStringLiteral("WARNING: ThreadSanitizer: data race")), qPrintable(racing));
    }
};

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--locked") == 0 || std::strcmp(argv[1], "--racing") == 0)) {
        return runCopy(argv[1]);
    }
    QCoreApplication app(argc, argv);
    TestStartedPrograms test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_started_programs.moc"
