// A real program ended by SIGTERM (a logout, `kill`) right after a person was
// added through the Add Person dialog: the list keeps the person, in its own
// file or, untitled, in the recovered list the next start offers.
#include "DesktopSession.h"
#include "ProgramFiles.h"

#include "contacts/Chatter.h"
#include "contacts/ListFile.h"

#include <QFile>
#include <QTest>

namespace {

const QString kProgram = BinDir() + QStringLiteral("/parlino");
const QString kAddress = QStringLiteral("127.0.6.80");
constexpr int kStartMs = 30000;

// "name=id" of every person of a list file; "<unreadable>" when it is none.
QStringList peopleIn(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    ListFile::ReadResult r = ListFile::Read(f.readAll());
    if (r.status != ListFile::Status::Ok) return {QStringLiteral("<unreadable>")};
    QStringList people;
    for (const auto& c : r.records) people << c->GetName().text() + QLatin1Char('=') + c->GetId().text();
    return people;
}

}  // namespace

class TestUnsavedList : public QObject
{
    Q_OBJECT
    DesktopSession m_session;

    // Chat > Add Person in the main window, filled in and confirmed.
    void addPerson(const QString& mainWindow, const QString& id, const QString& name)
    {
        QVERIFY(m_session.key(mainWindow, QStringLiteral("F6 Insert")));
        const QString dialog = m_session.waitForWindow(QStringLiteral("^Add Person$"));
        QVERIFY2(!dialog.isEmpty(), "no Add Person dialog");
        QVERIFY(m_session.type(dialog, id));
        QVERIFY(m_session.key(dialog, QStringLiteral("Tab")));
        QVERIFY(m_session.type(dialog, name));
        QVERIFY(m_session.key(dialog, QStringLiteral("Return")));
        QVERIFY(m_session.waitForNoWindow(QStringLiteral("^Add Person$")));
    }

    void start(ProgramRun& run, const QStringList& list)
    {
        QVERIFY(run.start(kProgram, QStringList{QStringLiteral("--listen-address"), kAddress} + list));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        if (!m_session.start(&why)) QSKIP(qPrintable(why));
    }

    void aSavedListTakesThePersonAtSigterm()
    {
        ProgramRun ann(m_session, QStringLiteral("ann"));
        ann.writeSettings({{"useDirectory", "0"}, {"EmailAddress", "ann@example.org"}, {"NickName", "Ann"}});
        const QString list = ann.home() + QStringLiteral("/friends.pnl");
        QVERIFY(WriteListFile(list, QStringLiteral("Bob"), QStringLiteral("bob@example.org")));
        start(ann, {list});
        const QString window = m_session.waitForWindow(QStringLiteral("^friends.pnl - Parlino$"), kStartMs);
        QVERIFY(!window.isEmpty());
        addPerson(window, QStringLiteral("cy@example.org"), QStringLiteral("Cy"));
        if (QTest::currentTestFailed()) return;

        QVERIFY2(ann.terminate(), "the program did not end at SIGTERM");
        QCOMPARE(ann.process().exitCode(), 0);
        QCOMPARE(peopleIn(list), QStringList({"Bob=bob@example.org", "Cy=cy@example.org"}));
        QVERIFY(!QFile::exists(ann.home() + QStringLiteral("/data/Parlino/Recovered list.pnl")));
    }

    void anUntitledListIsOfferedAtTheNextStart()
    {
        ProgramRun ann(m_session, QStringLiteral("ann"));
        // Saving when told to: a first start shows a new, untitled list.
        ann.writeSettings(
            {{"useDirectory", "0"}, {"EmailAddress", "ann@example.org"}, {"NickName", "Ann"}, {"autoSaveList", "0"}});
        const QString recovered = ann.home() + QStringLiteral("/data/Parlino/Recovered list.pnl");
        start(ann, {});
        QString window = m_session.waitForWindow(QStringLiteral("^Untitled - Parlino$"), kStartMs);
        QVERIFY(!window.isEmpty());
        addPerson(window, QStringLiteral("dee@example.org"), QStringLiteral("Dee"));
        if (QTest::currentTestFailed()) return;
        QVERIFY2(ann.terminate(), "the program did not end at SIGTERM");
        QCOMPARE(peopleIn(recovered), QStringList{"Dee=dee@example.org"});

        // The next start asks; Yes (the default button) opens the list again,
        // and the file has done its work.
        start(ann, {});
        const QString ask = m_session.waitForWindow(QStringLiteral("^Parlino$"), kStartMs);
        QVERIFY2(!ask.isEmpty(), "no question about the recovered list");
        QVERIFY(m_session.key(ask, QStringLiteral("Return")));
        QVERIFY(m_session.waitForNoWindow(QStringLiteral("^Parlino$")));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(recovered), 5000);
        // Still not saved anywhere: the next SIGTERM keeps it once more.
        QVERIFY2(ann.terminate(), "the program did not end at SIGTERM");
        QCOMPARE(peopleIn(recovered), QStringList{"Dee=dee@example.org"});
    }
};

QTEST_GUILESS_MAIN(TestUnsavedList)
#include "test_unsaved_list.moc"
