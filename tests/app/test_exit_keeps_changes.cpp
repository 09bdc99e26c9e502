// A list changed and not saved survives an exit nobody is asked about (a
// signal, the end of the session): it goes to its own file, or, untitled or
// with a file that cannot be written, to the recovered-list file, which the
// next start offers.
#include "TestSupport.h"

#include "base/files/Folders.h"
#include "base/settings/SettingsKeys.h"
#include "base/ui/MessageBox.h"
#include "contacts/Chatter.h"
#include "contacts/ContactKeys.h"
#include "contacts/ContactTexts.h"
#include "contacts/KibbitDoc.h"
#include "contacts/ListFile.h"

#include <QDir>
#include <QTest>

namespace {

// Saves one record per ID and returns false if the file cannot be opened or takes fewer bytes than
// were produced. The file is closed on return, so the program can read it at once.
bool writeList(const QString& path, const QStringList& ids)
{
    ListFile::Records records;
    for (const QString& id : ids) {
        auto r = std::make_unique<CChatter>();
        r->SetId(ByteText(id));
        r->SetName(ByteText(id.section(QLatin1Char('@'), 0, 0)));
        records.push_back(std::move(r));
    }
    QFile f(path);
    const QByteArray bytes = ListFile::Write(records);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The IDs of a list file, in order; "<unreadable>" when it is not one.
QStringList idsIn(const QString& path)
{
    const QByteArray bytes = FileBytes(path);
    // No bytes give no IDs, which is what rows without a list file expect. An empty file would
    // look the same, so the tests check separately whether the file exists.
    if (bytes.isEmpty()) return {};
    ListFile::ReadResult r = ListFile::Read(bytes);
    if (r.status != ListFile::Status::Ok) return {QStringLiteral("<unreadable>")};
    QStringList ids;
    for (const auto& c : r.records) ids << c->GetId().text();
    return ids;
}

QStringList idsOf(const CKibbitDoc& doc)
{
    QStringList ids;
    for (const auto& c : doc.members()) ids << c->GetId().text();
    return ids;
}

}  // namespace

class TestExitKeepsChanges : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void changesAreKeptWithoutAQuestion_data()
    {
        QTest::addColumn<QString>("list");  // "saved", "untitled", "folder gone"
        QTest::addColumn<QStringList>("inListFile");
        QTest::addColumn<QStringList>("recovered");
        const QStringList both{"ann@example.org", "bob@example.org"};
        QTest::newRow("saved list: to its file") << "saved" << both << QStringList();
        QTest::newRow("untitled list: to the recovered list") << "untitled" << QStringList() << both;
        // The file cannot be written any more: nothing is lost all the same.
        QTest::newRow("list whose folder is gone") << "folder gone" << QStringList() << both;
    }
    void changesAreKeptWithoutAQuestion()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, inListFile);
        QFETCH(QStringList, recovered);
        TestApp t;
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.org"));
        // Changes that wait for Save (with automatic saving they are in the
        // file already).
        t.settings().writeInt(Keys::autoSaveList, 0);
        const QString folder = t.dir.filePath(QStringLiteral("lists"));
        const QString path = folder + QStringLiteral("/friends.pnl");
        CKibbitApp::Options options = TestApp::defaultOptions();
        QVERIFY(QDir().mkpath(folder));
        if (list != QLatin1String("untitled")) {
            QVERIFY(writeList(path, {QStringLiteral("ann@example.org")}));
            options.listFile = path;
        }
        QVERIFY(t.start(options));
        CKibbitDoc& doc = *t.app.document();
        if (list == QLatin1String("untitled"))
            doc.AddContact(QStringLiteral("ann@example.org"), QStringLiteral("ann"), 0);
        doc.AddContact(QStringLiteral("bob@example.org"), QStringLiteral("bob"), 0);
        if (list == QLatin1String("folder gone")) QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(doc.IsModified());

        t.app.RequestExit();
        t.app.ExitInstance();
        QCOMPARE(t.ui.boxes.size(), 0);
        QCOMPARE(t.ui.exitCloses, 1);
        QCOMPARE(idsIn(path), inListFile);
        QCOMPARE(idsIn(AppFolders::recoveredListFile()), recovered);
        QCOMPARE(QFileInfo::exists(AppFolders::recoveredListFile()), !recovered.isEmpty());
        // The list named for the next start is the file it had, if any.
        QCOMPARE(t.settings().readText(Keys::lastDocument), options.listFile);
    }

    // The counterpart of the test above: with nothing changed, the same exit must not leave a file
    // for the next start to offer.
    void anUnchangedListLeavesNoRecoveredList()
    {
        TestApp t;
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.org"));
        QVERIFY(t.start());
        t.app.RequestExit();
        t.app.ExitInstance();
        QVERIFY(!QFileInfo::exists(AppFolders::recoveredListFile()));
    }

    void theNextStartOffersTheRecoveredList_data()
    {
        QTest::addColumn<int>("answer");  // 0: the exit ends the question
        QTest::addColumn<QStringList>("open");
        QTest::addColumn<bool>("modified");
        QTest::addColumn<bool>("fileStays");
        // The opened list counts as modified, since its file is removed once read and the members
        // are then only in memory.
        QTest::newRow("Yes") << int(IDYES) << QStringList{"bob@example.org", "cy@example.org"} << true << false;
        // Declining drops the recovered list for good and opens the last list as usual.
        QTest::newRow("No") << int(IDNO) << QStringList{"ann@example.org"} << false << false;
        // The question was never answered, so the file must stay for another start to offer.
        QTest::newRow("ended by the exit") << 0 << QStringList() << false << true;
    }
    void theNextStartOffersTheRecoveredList()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, open);
        QFETCH(bool, modified);
        QFETCH(bool, fileStays);
        TestApp t;
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.org"));
        const QString last = t.dir.filePath(QStringLiteral("last.pnl"));
        QVERIFY(writeList(last, {QStringLiteral("ann@example.org")}));
        t.settings().writeText(Keys::lastDocument, last);
        const QString recovered = AppFolders::recoveredListFile();
        // The two lists share no ID, so the IDs in the document show which of them was opened.
        QVERIFY(writeList(recovered, {QStringLiteral("bob@example.org"), QStringLiteral("cy@example.org")}));
        if (answer) {
            t.ui.boxAnswers.push_back(answer);
        } else {
            // Asks for the exit while the box is still open, with no answer queued for it.
            t.ui.onBox = [&t](const ScriptedUi::Box&) { t.app.RequestExit(); };
        }
        QVERIFY(t.start());
        QCOMPARE(t.ui.boxes.size(), 1);
        QCOMPARE(t.ui.boxes[0].text,
                 QStringLiteral("Parlino was closed with unsaved changes. Open the recovered list?"));
        QCOMPARE(t.ui.boxes[0].caption, QStringLiteral("Parlino"));
        QCOMPARE(t.ui.boxes[0].type & Mb::ButtonsMask, Mb::YesNo);
        // When the exit ended the question, no document is looked at; only the files are checked
        // below.
        if (answer) {
            CKibbitDoc& doc = *t.app.document();
            QCOMPARE(idsOf(doc), open);
            QCOMPARE(doc.IsModified(), modified);
            // A recovered list opens untitled, whereas the last list keeps its path. In this table
            // an empty path therefore goes together with the modified flag.
            QCOMPARE(doc.GetPathName().isEmpty(), modified);
        }
        QCOMPARE(QFileInfo::exists(recovered), fileStays);
        t.app.ExitInstance();
        // Still unsaved at this exit, the recovered list is kept once more.
        const QStringList kept =
            fileStays || modified ? QStringList{"bob@example.org", "cy@example.org"} : QStringList();
        QCOMPARE(idsIn(recovered), kept);
        // The last list itself is never touched.
        QCOMPARE(idsIn(last), QStringList{"ann@example.org"});
    }

    void aDamagedRecoveredListIsSaidAndRemoved()
    {
        TestApp t;
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.org"));
        QFile f(AppFolders::recoveredListFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a list");
        f.close();
        t.ui.boxAnswers.push_back(IDYES);
        QVERIFY(t.start());
        // The first box is the question, answered Yes; the second says that the file is not a
        // list.
        QCOMPARE(t.ui.boxes.size(), 2);
        QCOMPARE(t.ui.boxes[1].text, ContactText::UnexpectedFormat);
        QCOMPARE(t.app.document()->count(), 0);
        // Looks at the disk again through the file's name. If the damaged file stayed, each start
        // would offer it anew.
        QVERIFY(!f.exists());
    }
};

QTEST_MAIN(TestExitKeepsChanges)
#include "test_exit_keeps_changes.moc"
