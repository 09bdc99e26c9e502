// Two recipients get a file through the real windows: Ann selects Bob and
// Cy, who are online by a directory server of the test's own, chooses Send
// File and the file (several megabytes, with spaces in its name); each of
// them says Yes in "File Request!" and takes the suggested name in Save As.
// Both copies must match the original byte for byte, and every side ends
// with its notice.
#include "DesktopSession.h"
#include "DirectoryLookup.h"
#include "ProgramFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

namespace {

const QString kProgram = BinDir() + QStringLiteral("/parlino");
const QString kDirectory = QStringLiteral("127.0.6.20");
constexpr int kStartMs = 30000;
const QString kFileName = QStringLiteral("My Big File.bin");

QByteArray sha256(const QString& path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !h.addData(&f)) return QByteArray();
    return h.result().toHex();
}

}  // namespace

class TestFileTransfer : public QObject
{
    Q_OBJECT
    DesktopSession m_session;

    // Presses Return in the first window with the title, once it is there,
    // until that window goes: with three programs on one display, another
    // program's new window can take the focus between focusing and the key.
    // A press goes again only after five seconds: a program slowed down (a
    // sanitizer, a loaded machine) still closes the box at the first one, and
    // a second press would wait in its queue and answer the box shown next.
    bool answer(const QString& title, int ms = 15000)
    {
        const QString w = m_session.waitForWindow(title, ms);
        if (w.isEmpty()) return false;
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!m_session.key(w, QStringLiteral("Return"))) return false;
            QElapsedTimer waited;
            waited.start();
            do {
                if (!m_session.waitForWindows(title, 200).contains(w)) return true;
                QTest::qWait(100);
            } while (waited.elapsed() < 5000);
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        if (!m_session.start(&why)) QSKIP(qPrintable(why));
    }

    void aFileReachesTwoSelectedPeople()
    {
        QTemporaryDir state;
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(BinDir() + QStringLiteral("/parlino-directory"),
                     {QStringLiteral("--listen"), kDirectory + QStringLiteral(":18236"), QStringLiteral("--database"),
                      state.filePath(QStringLiteral("directory.sqlite")), QStringLiteral("--hash-cost"),
                      QStringLiteral("min")});
        QVERIFY(server.waitForStarted(5000));
        auto stopServer = qScopeGuard([&] {
            server.terminate();
            if (!server.waitForFinished(5000)) server.kill();
        });

        ProgramRun ann(m_session, QStringLiteral("ann"));
        ProgramRun bob(m_session, QStringLiteral("bob"));
        ProgramRun cy(m_session, QStringLiteral("cy"));
        const QList<std::pair<ProgramRun*, QString>> runs = {{&ann, "ann"}, {&bob, "bob"}, {&cy, "cy"}};
        for (const auto& [run, name] : runs) {
            run->writeSettings({{"useDirectory", "1"},
                                {"directoryServerV2", kDirectory},
                                {"directoryServerPortV2", "18236"},
                                {"EmailAddress", name + QStringLiteral("@example.org")},
                                {"NickName", name}});
        }
        QVERIFY(WriteListFile(ann.home() + QStringLiteral("/ann.pnl"),
                              {{QStringLiteral("Bob"), QStringLiteral("bob@example.org")},
                               {QStringLiteral("Cy"), QStringLiteral("cy@example.org")}}));
        QVERIFY(WriteListFile(bob.home() + QStringLiteral("/bob.pnl"), {{QStringLiteral("Ann"), "ann@example.org"}}));
        QVERIFY(WriteListFile(cy.home() + QStringLiteral("/cy.pnl"), {{QStringLiteral("Ann"), "ann@example.org"}}));

        // Several megabytes that differ everywhere.
        const QString source = ann.home() + QLatin1Char('/') + kFileName;
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray bytes(6 * 1024 * 1024 + 123, Qt::Uninitialized);
            QRandomGenerator gen(16);
            for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(gen.bounded(256));
            QCOMPARE(f.write(bytes), bytes.size());
        }
        const QByteArray expected = sha256(source);

        // The recipients come online first, so Ann's first questions find them.
        QVERIFY(bob.start(kProgram, {QStringLiteral("--listen-address"), QStringLiteral("127.0.6.22"),
                                     bob.home() + QStringLiteral("/bob.pnl")}));
        QVERIFY(cy.start(kProgram, {QStringLiteral("--listen-address"), QStringLiteral("127.0.6.23"),
                                    cy.home() + QStringLiteral("/cy.pnl")}));
        QVERIFY(!m_session.waitForWindow(QStringLiteral("^bob.pnl - Parlino$"), kStartMs).isEmpty());
        QVERIFY(!m_session.waitForWindow(QStringLiteral("^cy.pnl - Parlino$"), kStartMs).isEmpty());
        for (const char* id : {"bob@example.org", "cy@example.org"}) {
            QVERIFY2(WaitUntilListed(kDirectory, QString::fromLatin1(id), kDirectory), id);
        }
        QVERIFY(ann.start(kProgram, {QStringLiteral("--listen-address"), QStringLiteral("127.0.6.21"),
                                     ann.home() + QStringLiteral("/ann.pnl")}));
        const QString annWindow = m_session.waitForWindow(QStringLiteral("^ann.pnl - Parlino$"), kStartMs);
        QVERIFY(!annWindow.isEmpty());
        QTest::qWait(3000);  // Ann's queries and their answers

        // Both people selected, Send File, and the file typed into the dialog.
        QVERIFY(m_session.key(annWindow, QStringLiteral("F6 ctrl+a ctrl+f")));
        const QString open = m_session.waitForWindow(QStringLiteral("^Send File$"));
        QVERIFY2(!open.isEmpty(), "the Open dialog did not open");
        QVERIFY(m_session.type(open, source));
        QVERIFY(m_session.key(open, QStringLiteral("Return")));
        if (!m_session.waitForNoWindow(QStringLiteral("^Send File$"), 2000)) {
            // The first Return may only close the completion list.
            QVERIFY(m_session.key(open, QStringLiteral("Return")));
        }

        // Each recipient says Yes and keeps the suggested name, in the home folder.
        for (int i = 0; i < 2; ++i) {
            QVERIFY2(answer(QStringLiteral("^File Request!$")), "no File Request! dialog");
            QVERIFY2(answer(QStringLiteral("^Save As$")), "no Save As dialog");
        }
        const QString atBob = bob.home() + QLatin1Char('/') + kFileName;
        const QString atCy = cy.home() + QLatin1Char('/') + kFileName;
        QTRY_COMPARE_WITH_TIMEOUT(sha256(atBob), expected, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(sha256(atCy), expected, 60000);
        // Nothing else stays behind: no temporary file beside the copy.
        for (const QString& home : {bob.home(), cy.home()}) {
            const QStringList files = QDir(home).entryList(QDir::Files | QDir::Hidden);
            QCOMPARE(files.filter(QStringLiteral("My Big File")), QStringList{kFileName});
        }
        // The notices: one on each recipient, two on the sender, one at a time.
        QVERIFY(answer(QStringLiteral("^Receive Complete$")));
        QVERIFY(answer(QStringLiteral("^Receive Complete$")));
        QVERIFY(answer(QStringLiteral("^Send Complete$")));
        QVERIFY(answer(QStringLiteral("^Send Complete$")));

        QVERIFY(ann.terminate());
        QVERIFY(bob.terminate());
        QVERIFY(cy.terminate());
    }
};

QTEST_GUILESS_MAIN(TestFileTransfer)
#include "test_file_transfer.moc"
