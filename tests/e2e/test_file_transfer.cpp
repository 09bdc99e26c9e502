// Two recipients get a file through the real windows: Ann selects Bob and
// Cy, who are online by a directory server of the test's own, chooses Send
// File and the file (several megabytes, with spaces in its name); each of
// them says Yes in "File Request!" and takes the suggested name in Save As.
// Both copies must match the original byte for byte, and every side ends
// with its notice.
//
// And a transfer cut off: Ann's program is killed when about half of a big
// file is at Bob's; she starts it again and sends the file once more, Bob
// saves it to the same place, and the transfer goes on from where it
// stopped (the bytes Bob kept are never given up), the copy identical. A
// partial file changed meanwhile is not resumed: the transfer starts from
// zero, and the copy is identical all the same.
#include "DesktopSession.h"
#include "ProgramFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>

namespace {

const QString kProgram = BinDir() + QStringLiteral("/parlino");
const QString kDirectory = QStringLiteral("127.0.6.20");
constexpr int kStartMs = 30000;
const QString kFileName = QStringLiteral("My Big File.bin");

// The partial file a transfer writes beside its target, or empty.
QString partialFileIn(const QString& folder)
{
    const QStringList partials =
        QDir(folder).entryList({QStringLiteral(".*.parlino-part")}, QDir::Files | QDir::Hidden);
    return partials.size() == 1 ? folder + QLatin1Char('/') + partials[0] : QString();
}

// The test's own directory server, stopped when it goes.
struct DirectoryRun {
    QTemporaryDir state;
    QProcess server;
    DirectoryRun()
    {
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(BinDir() + QStringLiteral("/parlino-directory"),
                     {QStringLiteral("--listen"), kDirectory + QStringLiteral(":18236"), QStringLiteral("--database"),
                      state.filePath(QStringLiteral("directory.sqlite")), QStringLiteral("--hash-cost"),
                      QStringLiteral("min")});
    }
    ~DirectoryRun()
    {
        server.terminate();
        if (!server.waitForFinished(5000)) server.kill();
    }
    bool started() { return server.waitForStarted(5000); }
};

// The program of name@example.org, with that directory.
void UseDirectory(const ProgramRun& run, const QString& name)
{
    run.writeSettings({{"useDirectory", "1"},
                       {"directoryServerV2", kDirectory},
                       {"directoryServerPortV2", "18236"},
                       {"EmailAddress", name + QStringLiteral("@example.org")},
                       {"NickName", name}});
}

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

    // Selects everyone in the program's list and sends them the file.
    bool sendFile(const QString& mainWindow, const QString& path)
    {
        if (!m_session.key(mainWindow, QStringLiteral("F6 ctrl+a ctrl+f"))) return false;
        const QString open = m_session.waitForWindow(QStringLiteral("^Send File$"));
        if (open.isEmpty() || !m_session.type(open, path) || !m_session.key(open, QStringLiteral("Return")))
            return false;
        // The first Return may only close the completion list.
        if (!m_session.waitForNoWindow(QStringLiteral("^Send File$"), 2000))
            return m_session.key(open, QStringLiteral("Return"));
        return true;
    }

    void aFileReachesTwoSelectedPeople()
    {
        DirectoryRun directory;
        QVERIFY(directory.started());

        ProgramRun ann(m_session, QStringLiteral("ann"));
        ProgramRun bob(m_session, QStringLiteral("bob"));
        ProgramRun cy(m_session, QStringLiteral("cy"));
        UseDirectory(ann, QStringLiteral("ann"));
        UseDirectory(bob, QStringLiteral("bob"));
        UseDirectory(cy, QStringLiteral("cy"));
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
        QTest::qWait(2500);
        QVERIFY(ann.start(kProgram, {QStringLiteral("--listen-address"), QStringLiteral("127.0.6.21"),
                                     ann.home() + QStringLiteral("/ann.pnl")}));
        const QString annWindow = m_session.waitForWindow(QStringLiteral("^ann.pnl - Parlino$"), kStartMs);
        QVERIFY(!annWindow.isEmpty());
        QTest::qWait(3000);  // Ann's queries and their answers

        // Both people selected, Send File, and the file typed into the dialog.
        QVERIFY2(sendFile(annWindow, source), "the Open dialog did not take the file");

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

    void aCutTransferResumes_data()
    {
        QTest::addColumn<bool>("tampered");
        QTest::newRow("kept as it was") << false;
        QTest::newRow("changed meanwhile") << true;
    }
    void aCutTransferResumes()
    {
        QFETCH(bool, tampered);
        DirectoryRun directory;
        QVERIFY(directory.started());

        ProgramRun ann(m_session, QStringLiteral("ann"));
        ProgramRun bob(m_session, QStringLiteral("bob"));
        UseDirectory(ann, QStringLiteral("ann"));
        UseDirectory(bob, QStringLiteral("bob"));
        QVERIFY(WriteListFile(ann.home() + QStringLiteral("/ann.pnl"), {{QStringLiteral("Bob"), "bob@example.org"}}));
        QVERIFY(WriteListFile(bob.home() + QStringLiteral("/bob.pnl"), {{QStringLiteral("Ann"), "ann@example.org"}}));
        // Big enough that about half of it can be caught on the way.
        const QString source = ann.home() + QStringLiteral("/film.bin");
        constexpr qint64 kSize = 160 * 1024 * 1024;
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray chunk(1024 * 1024, Qt::Uninitialized);
            QRandomGenerator gen(31);
            for (qint64 i = 0; i < kSize / chunk.size(); ++i) {
                gen.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
                QCOMPARE(f.write(chunk), chunk.size());
            }
        }
        const QByteArray expected = sha256(source);
        const QString target = bob.home() + QStringLiteral("/film.bin");
        const QStringList annArgs = {QStringLiteral("--listen-address"), QStringLiteral("127.0.6.24"),
                                     ann.home() + QStringLiteral("/ann.pnl")};

        QVERIFY(bob.start(kProgram, {QStringLiteral("--listen-address"), QStringLiteral("127.0.6.25"),
                                     bob.home() + QStringLiteral("/bob.pnl")}));
        QVERIFY(!m_session.waitForWindow(QStringLiteral("^bob.pnl - Parlino$"), kStartMs).isEmpty());
        QTest::qWait(2500);
        QVERIFY(ann.start(kProgram, annArgs));
        QString annWindow = m_session.waitForWindow(QStringLiteral("^ann.pnl - Parlino$"), kStartMs);
        QVERIFY(!annWindow.isEmpty());
        QTest::qWait(3000);  // Ann's queries and their answers
        QVERIFY(sendFile(annWindow, source));
        QVERIFY2(answer(QStringLiteral("^File Request!$")), "no File Request! dialog");
        // Watched from the moment Bob says where: the file comes fast.
        const QString saveAs = m_session.waitForWindow(QStringLiteral("^Save As$"), 15000);
        QVERIFY2(!saveAs.isEmpty(), "no Save As dialog");
        QVERIFY(m_session.key(saveAs, QStringLiteral("Return")));

        // About half is in: Ann's program goes, as if its machine went off.
        QString partial;
        QVERIFY(QTest::qWaitFor(
            [&] {
                partial = partialFileIn(bob.home());
                return !partial.isEmpty() && QFileInfo(partial).size() >= kSize / 2;
            },
            60000));
        ::kill(static_cast<pid_t>(ann.process().processId()), SIGKILL);
        QVERIFY(ann.process().waitForFinished(10000));
        QVERIFY(m_session.waitForNoWindow(QStringLiteral("^Receive File$"), 30000));
        // Bob is told the connection was lost; what came stays for a resume.
        QVERIFY2(answer(QStringLiteral("^File Error$")), "Bob was not told the transfer was cut off");
        QVERIFY(!QFile::exists(target));
        const qint64 held = QFileInfo(partial).size();
        QVERIFY2(held > 0 && held < kSize, qPrintable(QString::number(held)));
        qInfo("the cut transfer left %lld of %lld bytes", held, kSize);
        if (tampered) {
            QFile p(partial);
            QVERIFY(p.open(QIODevice::ReadWrite));
            QVERIFY(p.seek(held / 3));
            char byte = 0;
            QVERIFY(p.getChar(&byte));
            QVERIFY(p.seek(held / 3));
            QVERIFY(p.putChar(static_cast<char>(byte ^ 0x5a)));
        }

        // Ann starts again and offers the file once more; Bob saves it where it was going.
        QVERIFY(ann.start(kProgram, annArgs));
        annWindow = m_session.waitForWindow(QStringLiteral("^ann.pnl - Parlino$"), kStartMs);
        QVERIFY(!annWindow.isEmpty());
        QTest::qWait(3000);
        QVERIFY(sendFile(annWindow, source));
        QVERIFY2(answer(QStringLiteral("^File Request!$")), "no File Request! dialog");
        QVERIFY2(answer(QStringLiteral("^Save As$")), "no Save As dialog");
        // What the partial file holds from now on: a resume never gives up
        // the bytes it kept; a transfer from zero empties the file first.
        qint64 least = held;
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (QFile::exists(partial)) least = std::min(least, QFileInfo(partial).size());
                return QFile::exists(target) && !QFile::exists(partial);
            },
            120000));
        qInfo("the partial file held at least %lld bytes while the transfer went on", least);
        if (tampered) {
            QVERIFY2(least < held, qPrintable(QStringLiteral("%1 of %2").arg(least).arg(held)));
        } else {
            QCOMPARE(least, held);
        }
        QTRY_COMPARE_WITH_TIMEOUT(sha256(target), expected, 60000);
        QCOMPARE(QDir(bob.home()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("film")),
                 QStringList{QStringLiteral("film.bin")});
        QVERIFY(answer(QStringLiteral("^Receive Complete$")));
        QVERIFY(answer(QStringLiteral("^Send Complete$")));

        QVERIFY(ann.terminate());
        QVERIFY(bob.terminate());
    }
};

QTEST_GUILESS_MAIN(TestFileTransfer)
#include "test_file_transfer.moc"
