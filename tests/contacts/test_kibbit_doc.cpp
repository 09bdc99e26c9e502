// The list document: lookups, directory query upkeep, the list commands and
// the file commands with their questions and failure messages.
#include "TestSupport.h"

#include "base/files/Folders.h"
#include "base/ui/MessageBox.h"
#include "chat/ChatSocket.h"
#include "contacts/Chatter.h"
#include "contacts/ContactKeys.h"
#include "contacts/ContactTexts.h"
#include "contacts/KibbitDoc.h"
#include "contacts/ListFile.h"
#include "directory/DirectoryRequest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Mode = ContactsUi::PersonMode;

// One queued request cut down to what the tests compare. The defaulted equality lets QCOMPARE
// match whole lists of them; interval and retries are left out, so a test that cares about those
// reads the request itself.
struct Query {
    QByteArray payload;
    char opcode;
    bool operator==(const Query&) const = default;
};

// Copies payload and opcode out of a snapshot in queue order, so a comparison checks the order as
// well as the content. The result holds values and no request pointers, so it can be kept and
// compared after the queue has changed.
QList<Query> queue(CKibbitApp& app)
{
    QList<Query> out;
    for (CDirectoryRequest* r : app.directory().queue().list().snapshot())
        out << Query{r->GetPayload(), r->GetOpcode()};
    return out;
}

// The expected queue entries for list members, which carry the opcode '?'. Entries with another
// opcode, such as the 'w' request some tests add, are written out by hand in front of these.
QList<Query> queries(std::initializer_list<const char*> ids)
{
    QList<Query> out;
    for (const char* id : ids) out << Query{QByteArray(id), '?'};
    return out;
}

// IDs in list order, spelled as the members hold them. Lookups ignore case, but a comparison with
// this list does not have to.
QStringList ids(const CKibbitDoc& doc)
{
    QStringList out;
    for (const auto& m : doc.members()) out << m->GetId();
    return out;
}

// Builds records that exist only in memory, without a document, so nothing is queued and no hint
// is sent. The name is the upper-cased ID, "ann" giving "ANN", so each record has a name without
// the caller supplying one.
ListFile::Records people(std::initializer_list<const char*> idList)
{
    ListFile::Records records;
    for (const char* id : idList) {
        auto c = std::make_unique<CChatter>();
        c->SetId(QString::fromUtf8(id));
        c->SetName(QString::fromUtf8(id).toUpper());
        records.push_back(std::move(c));
    }
    return records;
}

// True only if the file opened and took every byte. WriteOnly truncates, so nothing of an older
// file stays behind, and empty bytes succeed too because write returns 0, which equals the size.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, just like one of zero length. saveChangesQuestion
// relies on this: a target that was never written has to count as zero records.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hints that reached the views.
struct HintLog {
    explicit HintLog(CKibbitDoc& doc)
    {
        QObject::connect(&doc, &CKibbitDoc::updated, &doc,
                         [this](QObject*, const DocumentUpdate& u) { hints << qMakePair(int(u.hint), u.person); });
    }
    QList<QPair<int, CChatter*>> hints;
};

// A test folder's lists, and a document in a scripted application. The
// document saves when it is told to (autoSaveList 0), as it always did;
// automatic saving has tests of its own.
struct Fixture {
    TestApp t;
    bool manualSaving = [this] {
        t.settings().writeInt(Keys::autoSaveList, 0);
        return true;
    }();
    CKibbitDoc doc{CKibbitDoc::Context{t.ui, t.settings(), &t.app.directory().queue()}};
    // An application that never started does not empty its queue itself.
    ~Fixture() { t.app.directory().queue().RemoveDirectoryRequests(0); }
    QString path(const QString& name) const { return t.dir.filePath(name); }
    // A list file of these IDs in the test folder; its full path.
    QString list(const QString& name, std::initializer_list<const char*> idList)
    {
        const QString p = path(name);
        writeFile(p, ListFile::Write(people(idList)));
        return p;
    }
};

}  // namespace

class KibbitDocTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // ------------------------------------------------------------ records

    void lookupsIgnoreCaseAndFindTheFirst()
    {
        Fixture f;
        // The two IDs differ only in case. AddContact accepts the duplicate, and the lookup has to
        // return the earlier member.
        CChatter* first = f.doc.AddContact(QStringLiteral("Ann@Example.org"), QStringLiteral("Ann"), 1);
        CChatter* second = f.doc.AddContact(QStringLiteral("ann@example.ORG"), QStringLiteral("Ann 2"), 2);
        CChatter* bob = f.doc.AddContact(QStringLiteral("bob"), QStringLiteral("Bob"), 3);
        // The second Ann and Bob share an address while the first Ann has none, so a lookup by
        // address must skip her and stop at the second member.
        second->SetAddress(QStringLiteral("10.0.0.9"));
        bob->SetAddress(QStringLiteral("10.0.0.9"));
        QCOMPARE(f.doc.FindById(QStringLiteral("ANN@EXAMPLE.ORG")), first);
        QCOMPARE(f.doc.FindById(QStringLiteral("BOB")), bob);
        // FindById never falls back to the address; only FindByIdOrAddress tries both.
        QCOMPARE(f.doc.FindById(QStringLiteral("10.0.0.9")), nullptr);
        QCOMPARE(f.doc.FindByAddress(QStringLiteral("10.0.0.9")), second);
        QCOMPARE(f.doc.FindByIdOrAddress(QStringLiteral("Bob")), bob);
        QCOMPARE(f.doc.FindByIdOrAddress(QStringLiteral("10.0.0.9")), second);
        QCOMPARE(f.doc.FindByIdOrAddress(QStringLiteral("nobody")), nullptr);
        // Offline people have an empty address; an empty text finds the first of them.
        QCOMPARE(f.doc.FindByAddress(QString()), first);
    }

    void connectionLookupsGoByIdThenAddress()
    {
        Fixture f;
        CChatter* ann = f.doc.AddContact(QStringLiteral("ann@example.org"), QStringLiteral("Ann"), 0);
        // This peer matches Ann's ID in another case, while the next one is known only by an
        // address. Ann has no address yet, so at first only this connection can be hers.
        auto* byId = new CChatSocket(f.t.app.chat());
        byId->SetPeer(new CPeerInfo(QStringLiteral("ANN@example.org"), {}, {}, {}));
        auto* byAddress = new CChatSocket(f.t.app.chat());
        byAddress->SetPeer(new CPeerInfo(QStringLiteral("10.0.0.7"), {}, {}, {}));
        auto* request = new CChatRequest(QStringLiteral("10.0.0.7"), {}, {}, {}, 0);
        // Each list holds one entry, so a result also shows which list was searched: the group
        // list and the request queue hold only the address, the private list only the ID.
        f.t.app.connections().GroupList().append(byAddress);
        f.t.app.connections().PrivateList().append(byId);
        f.t.app.connections().RequestQueue().append(request);

        QCOMPARE(ann->GetPrivateConnection(f.t.app.connections()), byId);
        QCOMPARE(ann->GetGroupConnection(f.t.app.connections()), nullptr);
        QCOMPARE(ann->GetQueuedRequest(f.t.app.connections()), nullptr);
        // Nothing in the lists changes here. The lookups compare at the time of the call, so
        // giving Ann the address is enough to make the group connection and the request hers.
        ann->SetAddress(QStringLiteral("10.0.0.7"));
        QCOMPARE(ann->GetGroupConnection(f.t.app.connections()), byAddress);
        QCOMPARE(ann->GetQueuedRequest(f.t.app.connections()), request);
        // The private connection carries her ID and not her address, so it must still be found
        // once an address is set.
        QCOMPARE(ann->GetPrivateConnection(f.t.app.connections()), byId);

        // The sockets and the request were made with new and handed to the lists, so the test
        // clears them itself while the application still exists.
        f.t.app.connections().GroupList().deleteAll();
        f.t.app.connections().PrivateList().deleteAll();
        f.t.app.connections().RequestQueue().deleteAll();
    }

    void addContactMarksModifiedSendsHintAndQueuesAQuery()
    {
        Fixture f;
        HintLog log(f.doc);
        QSignalSpy modified(&f.doc, &CKibbitDoc::modifiedChanged);
        CChatter* c = f.doc.AddContact(QStringLiteral("ann@example.org"), QStringLiteral("Ann"), 0x123456);
        QCOMPARE(c->GetName(), QStringLiteral("Ann"));
        QCOMPARE(c->GetColor(), 0x123456u);
        QVERIFY(f.doc.IsModified());
        QCOMPARE(modified.count(), 1);
        QCOMPARE(log.hints, (QList<QPair<int, CChatter*>>{{int(Hint::Appended), c}}));
        QCOMPARE(queue(f.t.app), queries({"ann@example.org"}));
        CDirectoryRequest* r = f.t.app.directory().queue().at(0);
        QCOMPARE(r->GetInterval(), 60);
        QCOMPARE(r->GetRetries(), 5);
    }

    // ------------------------------------------------------------ commands

    void addPerson()
    {
        Fixture f;
        HintLog log(f.doc);
        f.t.ui.personAnswers.push_back(std::nullopt);
        f.t.ui.personAnswers.push_back(
            ContactsUi::PersonEntry{QStringLiteral("ann@example.org"), QStringLiteral("ann"), 255});
        QCOMPARE(f.doc.AddPerson(), nullptr);
        QCOMPARE(f.doc.count(), 0);
        QVERIFY(!f.doc.IsModified());
        CChatter* c = f.doc.AddPerson();
        QVERIFY(c);
        QCOMPARE(ids(f.doc), QStringList{QStringLiteral("ann@example.org")});
        QCOMPARE(c->GetColor(), 255u);
        QVERIFY(f.doc.IsModified());
        QCOMPARE(log.hints, (QList<QPair<int, CChatter*>>{{int(Hint::Appended), c}}));
        QCOMPARE(queue(f.t.app), queries({"ann@example.org"}));
        QCOMPARE(f.t.ui.personCalls.size(), 2);
        QCOMPARE(f.t.ui.personCalls[0].mode, Mode::Add);
        QCOMPARE(f.t.ui.personCalls[0].person, nullptr);
    }

    void chatWithUsesTheMemberOfThatIdOrAddsOne()
    {
        Fixture f;
        CChatter* ann = f.doc.AddContact(QStringLiteral("ann@example.org"), QStringLiteral("Ann"), 0);
        f.doc.SetModifiedFlag(false);
        HintLog log(f.doc);
        f.t.ui.personAnswers.push_back(
            ContactsUi::PersonEntry{QStringLiteral("ANN@Example.org"), QStringLiteral("x"), 9});
        QCOMPARE(f.doc.ChatWith(), ann);
        QCOMPARE(f.doc.count(), 1);
        QVERIFY(!f.doc.IsModified());
        QCOMPARE(log.hints, (QList<QPair<int, CChatter*>>{{int(Hint::StartChat), ann}}));
        QCOMPARE(f.t.ui.personCalls.at(0).mode, Mode::ChatWith);

        log.hints.clear();
        f.t.ui.personAnswers.push_back(
            ContactsUi::PersonEntry{QStringLiteral("bob.example.org"), QStringLiteral("????"), 7});
        CChatter* bob = f.doc.ChatWith();
        QVERIFY(bob && bob != ann);
        QCOMPARE(bob->GetName(), QStringLiteral("????"));
        QVERIFY(f.doc.IsModified());
        QCOMPARE(log.hints, (QList<QPair<int, CChatter*>>{{int(Hint::Appended), bob}, {int(Hint::StartChat), bob}}));
        QCOMPARE(queue(f.t.app), queries({"ann@example.org", "bob.example.org"}));

        // Cancelled: nothing at all.
        log.hints.clear();
        QCOMPARE(f.doc.ChatWith(), nullptr);
        QVERIFY(log.hints.isEmpty());
    }

    // ------------------------------------------------------------ query upkeep

    void openingAListReplacesTheQueries()
    {
        Fixture f;
        // A request that belongs to no list member. Replacing the member queries must leave it in
        // place, so it stays at the head of the queue in each comparison below.
        f.t.app.directory().queue().AddDirectoryRequest("me", 'w', 60, 5);
        f.doc.AddContact(QStringLiteral("old"), QString(), 0);
        const QString three = f.list(QStringLiteral("three.pnl"), {"a@x", "B@y", "c"});
        f.t.ui.boxAnswers.push_back(IDNO);  // drop the modified list
        QVERIFY(f.doc.OpenDocumentFile(three));
        // The query for "old" is gone, and the new ones follow in file order with their spelling
        // kept, as "B@y" shows.
        QCOMPARE(queue(f.t.app), (QList<Query>{{"me", 'w'}} + queries({"a@x", "B@y", "c"})));
        QCOMPARE(ids(f.doc), (QStringList{QStringLiteral("a@x"), QStringLiteral("B@y"), QStringLiteral("c")}));

        // Asking again replaces the member queries. If it only added, the queue would hold seven
        // entries here instead of four.
        f.doc.RequeryMembers();
        QCOMPARE(queue(f.t.app), (QList<Query>{{"me", 'w'}} + queries({"a@x", "B@y", "c"})));

        f.doc.OnFileNew();
        QCOMPARE(queue(f.t.app), (QList<Query>{{"me", 'w'}}));
        QCOMPARE(f.doc.count(), 0);
    }

    // IDs from a list in the Windows code page are their own bytes: to the
    // directory, in lookups and in the saved file.
    void eightBitIdsKeepTheirBytes()
    {
        Fixture f;
        ListFile::Records records;
        // None of these IDs is valid UTF-8: FF and FE never occur in it, and E9 would need
        // continuation bytes where a "t" or the end follows. Decoding them as UTF-8 would lose the
        // bytes, and the first two IDs could become the same.
        for (const char* id : {"\xff@a", "\xfe@a", "\xe9t\xe9"}) {
            auto c = std::make_unique<CChatter>();
            c->SetId(ByteText::fromBytes(id));
            c->SetName(ByteText::fromBytes("Ren\xe9"));
            records.push_back(std::move(c));
        }
        const QByteArray bytes = ListFile::Write(records);
        const QString path = f.path(QStringLiteral("old.pnl"));
        QVERIFY(writeFile(path, bytes));
        QVERIFY(f.doc.OpenDocumentFile(path));
        QCOMPARE(queue(f.t.app), queries({"\xff@a", "\xfe@a", "\xe9t\xe9"}));
        // As text the byte FF shows as the letter U+00FF, its meaning in the Windows code page.
        QCOMPARE(f.doc.at(0)->GetId().text(), QStringLiteral("\u00ff@a"));
        // The first two IDs differ in one byte only, so finding the second proves that the byte
        // itself was compared.
        QCOMPARE(f.doc.FindById(ByteText::fromBytes("\xfe@a")), f.doc.at(1));
        // Letters of the code page match in either case; the same letter in UTF-8 is another ID.
        QCOMPARE(f.doc.FindById(ByteText::fromBytes("\xc9T\xc9")), f.doc.at(2));
        // In UTF-8 this letter is the two bytes C3 A9, not the single byte E9, so no member
        // matches.
        QCOMPARE(f.doc.FindById(QStringLiteral("\u00e9t\u00e9")), nullptr);
        f.doc.SetModifiedFlag();
        QVERIFY(f.doc.OnFileSave());
        // Hex makes a failure readable, since most of these bytes do not print.
        QCOMPARE(readFile(path).toHex(' '), bytes.toHex(' '));
        // The report has a capital A where the list has a small one, and a first byte that sets it
        // apart from the first member. The address must reach the second member and no other.
        f.doc.ContactReported(ByteText::fromBytes("\xfe@A"), QStringLiteral("10.0.0.5"), 18234);
        QCOMPARE(f.doc.at(0)->GetAddress(), QString());
        QCOMPARE(f.doc.at(1)->GetAddress(), QStringLiteral("10.0.0.5"));
    }

    // ------------------------------------------------------------ file commands

    void saveAsWritesTheListAndNamesIt()
    {
        Fixture f;
        // Counts changes of the path. The first save names the list and must signal once.
        QSignalSpy titles(&f.doc, &CKibbitDoc::pathNameChanged);
        f.doc.AddContact(QStringLiteral("ab"), QStringLiteral("Home"), 255);
        f.doc.AddContact(QStringLiteral("cd"), QString(), 0);
        QCOMPARE(f.doc.GetTitle(), QStringLiteral("Untitled"));
        // Save on a list that never was saved asks for a name; a name without
        // extension gets ".pnl".
        f.t.ui.savePathAnswers.push_back(f.path(QStringLiteral("friends")));
        QVERIFY(f.doc.OnFileSave());
        QCOMPARE(f.t.ui.savePathSuggestions, QStringList{QStringLiteral("Untitled.pnl")});
        const QString saved = f.path(QStringLiteral("friends.pnl"));
        QCOMPARE(f.doc.GetPathName(), saved);
        QCOMPARE(f.doc.GetTitle(), QStringLiteral("friends.pnl"));
        QVERIFY(!f.doc.IsModified());
        QCOMPARE(titles.count(), 1);
        // The file must hold the bytes that writing the members in memory gives, so the save
        // neither drops nor reorders anything.
        QCOMPARE(readFile(saved), ListFile::Write(f.doc.members()));
        QCOMPARE(f.doc.recentFiles(), QStringList{saved});

        // Save again goes to the same file without asking.
        f.doc.AddContact(QStringLiteral("ef"), QString(), 0);
        QVERIFY(f.doc.OnFileSave());
        // Still the one suggestion from the first save, so no question was asked.
        QCOMPARE(f.t.ui.savePathSuggestions.size(), 1);
        // The members ab, cd and ef.
        QCOMPARE(ListFile::Read(readFile(saved)).records.size(), size_t(3));

        // Save As offers the current file; cancelling leaves everything.
        f.doc.AddContact(QStringLiteral("gh"), QString(), 0);
        // No path answer is left, which counts as cancelling. The list keeps its unsaved member,
        // its flag and its name.
        QVERIFY(!f.doc.OnFileSaveAs());
        QCOMPARE(f.t.ui.savePathSuggestions.last(), saved);
        QVERIFY(f.doc.IsModified());
        QCOMPARE(f.doc.GetPathName(), saved);
    }

    void openReadsTheListOffline()
    {
        Fixture f;
        QSignalSpy rebuilt(&f.doc, &CKibbitDoc::initialUpdate);
        auto records = people({"ann", "bob"});
        // The address and the reserved value are set to tell apart what opening keeps: the
        // reserved value must come back as 77, while the address must be empty because nobody is
        // online in a list just read.
        records[1]->SetAddress(QStringLiteral("10.1.2.3"));
        records[1]->reserved[2] = 77;
        const QString p = f.path(QStringLiteral("two.pnl"));
        QVERIFY(writeFile(p, ListFile::Write(records)));
        f.t.ui.openPathAnswers.push_back(p);
        f.doc.OnFileOpen();
        QCOMPARE(ids(f.doc), (QStringList{QStringLiteral("ann"), QStringLiteral("bob")}));
        QCOMPARE(f.doc.at(1)->GetAddress(), QString());
        QCOMPARE(f.doc.at(1)->reserved[2], 77);
        QCOMPARE(f.doc.GetPathName(), p);
        QVERIFY(!f.doc.IsModified());
        // One rebuild for the whole list, however many records it has.
        QCOMPARE(rebuilt.count(), 1);
        QVERIFY(f.t.ui.boxes.isEmpty());

        // Opening the list on screen again changes nothing, not even a modified one.
        f.doc.AddContact(QStringLiteral("cy"), QString(), 0);
        QVERIFY(f.doc.OpenDocumentFile(p));
        // The two members from the file and the added one. Reading the file again would have
        // dropped "cy" and left two.
        QCOMPARE(f.doc.count(), 3);
        QVERIFY(f.t.ui.boxes.isEmpty());

        // The start folder of the next Open is the list's folder.
        f.doc.OnFileOpen();
        QCOMPARE(f.t.ui.openPathStarts.last(), f.t.dir.path());
    }

    void aZeroLengthFileIsAnEmptyList()
    {
        Fixture f;
        f.doc.AddContact(QStringLiteral("x"), QString(), 0);
        // An unmodified list brings no save question, so any box at the end could only be a
        // complaint about the file.
        f.doc.SetModifiedFlag(false);
        const QString p = f.path(QStringLiteral("empty.pnl"));
        QVERIFY(writeFile(p, QByteArray()));
        QVERIFY(f.doc.OpenDocumentFile(p));
        QCOMPARE(f.doc.count(), 0);
        QCOMPARE(f.doc.GetPathName(), p);
        QVERIFY(f.t.ui.boxes.isEmpty());
    }

    void aMissingFileKeepsTheList()
    {
        Fixture f;
        const QString kept = f.list(QStringLiteral("kept.pnl"), {"a", "b"});
        QVERIFY(f.doc.OpenDocumentFile(kept));
        f.doc.AddContact(QStringLiteral("c"), QString(), 0);
        // Taken before the attempt, so the comparison at the end shows that the failed open left
        // the queries alone.
        const QList<Query> queued = queue(f.t.app);
        QSignalSpy rebuilt(&f.doc, &CKibbitDoc::initialUpdate);
        // Answers the save question, which comes before the file is looked for. That is why the
        // message about the missing file is the second box.
        f.t.ui.boxAnswers.push_back(IDNO);
        const QString missing = f.path(QStringLiteral("missing.pnl"));
        QVERIFY(!f.doc.OpenDocumentFile(missing));
        QCOMPARE(f.t.ui.boxes.size(), 2);
        QCOMPARE(f.t.ui.boxes[1].text, QStringLiteral("%1 was not found.").arg(missing));
        QCOMPARE(f.t.ui.boxes[1].caption, QStringLiteral("Parlino"));
        QCOMPARE(f.t.ui.boxes[1].type & Mb::ButtonsMask, Mb::Ok);
        QCOMPARE(ids(f.doc), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        // Answering No did not clear the flag. The changes are given up only when another list
        // really takes the place of this one.
        QVERIFY(f.doc.IsModified());
        QCOMPARE(f.doc.GetPathName(), kept);
        QCOMPARE(queue(f.t.app), queued);
        QCOMPARE(rebuilt.count(), 0);
    }

    void aFolderIsNotAList()
    {
        Fixture f;
        f.doc.AddContact(QStringLiteral("a"), QString(), 0);
        // The folder has a list's extension, so the name alone does not give it away.
        QDir(f.t.dir.path()).mkdir(QStringLiteral("folder.pnl"));
        f.t.ui.boxAnswers.push_back(IDNO);
        QVERIFY(!f.doc.OpenDocumentFile(f.path(QStringLiteral("folder.pnl"))));
        // Only the start is compared, because the reason after the line break may differ from
        // system to system.
        QVERIFY(f.t.ui.boxes.last().text.startsWith(f.path(QStringLiteral("folder.pnl"))
                                                    + QStringLiteral(" could not be opened.\n")));
        QCOMPARE(f.doc.count(), 1);
    }

    void aDamagedFileGivesANewList_data()
    {
        // Each row spoils a good file of two records in one way; the test expects the same message
        // and the same new list for all of them.
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = ListFile::Write(people({"a", "b"}));
        QTest::newRow("truncated") << good.left(good.size() - 1);
        // The character '\0' appends one zero byte. A string literal "\0" would append nothing, as
        // it ends at once.
        QTest::newRow("trailing byte") << good + '\0';
        QTest::newRow("text file") << QByteArray("Ann ann@example.org\n");
        // The copy is needed because replace changes the array it is called on, and good has to
        // stay intact for the other rows.
        QTest::newRow("schema 2") << QByteArray(good).replace(4, 1, "\x02");
        // mid(2) drops the first two bytes of the good file and six FF bytes take their place. The
        // reader has to refuse the claimed number of records because the data for them is not
        // there.
        QTest::newRow("four billion records") << QByteArray::fromHex("FFFFFFFFFFFF") + good.mid(2);
    }

    // Unlike a missing file, which leaves the list as it was, a damaged one ends in an empty list
    // without a name. The queries of the old members go too, and the file on disk is not touched.
    void aDamagedFileGivesANewList()
    {
        QFETCH(QByteArray, bytes);
        Fixture f;
        f.t.app.directory().queue().AddDirectoryRequest("me", 'w', 60, 5);
        // The list is opened from a file and not changed, so no save question comes up and the
        // only box is the format message.
        QVERIFY(f.doc.OpenDocumentFile(f.list(QStringLiteral("before.pnl"), {"x", "y"})));
        const QString damaged = f.path(QStringLiteral("damaged.pnl"));
        QVERIFY(writeFile(damaged, bytes));
        QSignalSpy rebuilt(&f.doc, &CKibbitDoc::initialUpdate);
        // While the message is up the list shown before is still whole.
        int membersDuringBox = -1;
        f.t.ui.onBox = [&](const ScriptedUi::Box&) { membersDuringBox = f.doc.count(); };
        QVERIFY(!f.doc.OpenDocumentFile(damaged));
        QCOMPARE(f.t.ui.boxes.size(), 1);
        QCOMPARE(f.t.ui.boxes[0].text, QStringLiteral("Unexpected file format."));
        QCOMPARE(membersDuringBox, 2);
        // Two members while the message was up and none now: the old list is emptied only after
        // the message has been answered.
        QCOMPARE(f.doc.count(), 0);
        QCOMPARE(f.doc.GetPathName(), QString());
        QVERIFY(!f.doc.IsModified());
        QCOMPARE(rebuilt.count(), 1);
        QCOMPARE(queue(f.t.app), (QList<Query>{{"me", 'w'}}));
        QCOMPARE(readFile(damaged), bytes);
    }

    void saveChangesQuestion_data()
    {
        // "named" tells whether the list came from a file, "proceeds" whether the command goes on
        // and empties the list, and "saved" whether the added person reaches the disk.
        QTest::addColumn<bool>("named");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("saveAsAnswered");
        QTest::addColumn<bool>("proceeds");
        QTest::addColumn<bool>("saved");
        // The cast gives the value the type of the int column, whatever type the constant has; Qt
        // Test checks the two against each other.
        QTest::newRow("untitled, cancel") << false << int(IDCANCEL) << false << false << false;
        QTest::newRow("untitled, no") << false << int(IDNO) << false << true << false;
        QTest::newRow("untitled, yes, Save As cancelled") << false << int(IDYES) << false << false << false;
        QTest::newRow("untitled, yes, saved as") << false << int(IDYES) << true << true << true;
        QTest::newRow("named, cancel") << true << int(IDCANCEL) << false << false << false;
        QTest::newRow("named, no") << true << int(IDNO) << false << true << false;
        QTest::newRow("named, yes") << true << int(IDYES) << false << true << true;
    }

    void saveChangesQuestion()
    {
        QFETCH(bool, named);
        QFETCH(int, answer);
        QFETCH(bool, saveAsAnswered);
        QFETCH(bool, proceeds);
        QFETCH(bool, saved);
        Fixture f;
        // A named list starts with one person on disk, while the untitled target does not exist
        // yet. This gives the counts below: named, saved is 2 on disk; named, not saved is 1;
        // untitled is 1 or 0.
        const QString target = named ? f.list(QStringLiteral("mine.pnl"), {"a"}) : f.path(QStringLiteral("new.pnl"));
        if (named) QVERIFY(f.doc.OpenDocumentFile(target));
        f.doc.AddContact(QStringLiteral("added"), QString(), 0);
        f.t.ui.boxAnswers.push_back(answer);
        // Without this answer a Save As counts as cancelled, which is what the row "untitled, yes,
        // Save As cancelled" needs.
        if (saveAsAnswered) f.t.ui.savePathAnswers.push_back(target);

        f.doc.OnFileNew();

        QCOMPARE(f.t.ui.boxes.size(), 1);
        QCOMPARE(f.t.ui.boxes[0].text,
                 named ? QStringLiteral("Save changes to mine.pnl?") : QStringLiteral("Save changes to Untitled?"));
        QCOMPARE(f.t.ui.boxes[0].caption, QStringLiteral("Parlino"));
        QCOMPARE(f.t.ui.boxes[0].type & Mb::ButtonsMask, Mb::YesNoCancel);
        // If the command stops, the members stay: "a" and "added" make 2 for the named list,
        // "added" alone makes 1 for the untitled one.
        QCOMPARE(f.doc.count(), proceeds ? 0 : (named ? 2 : 1));
        // Once the command has gone through, the new list is unmodified whether the answer was Yes
        // or No.
        QCOMPARE(f.doc.IsModified(), !proceeds);
        const ListFile::ReadResult onDisk = ListFile::Read(readFile(target));
        if (saved) {
            QCOMPARE(onDisk.records.size(), size_t(named ? 2 : 1));
            // A new person is written last, after those that were already in the file.
            QCOMPARE(onDisk.records.back()->GetId(), QStringLiteral("added"));
        } else {
            QCOMPARE(onDisk.records.size(), size_t(named ? 1 : 0));
        }
    }

    void openAsksFirstAndCancelKeepsTheList()
    {
        Fixture f;
        const QString other = f.list(QStringLiteral("other.pnl"), {"o"});
        f.doc.AddContact(QStringLiteral("a"), QString(), 0);
        f.t.ui.boxAnswers.push_back(IDCANCEL);
        QVERIFY(!f.doc.OpenDocumentFile(other));
        QCOMPARE(ids(f.doc), QStringList{QStringLiteral("a")});
        QVERIFY(f.doc.IsModified());
        // A cancelled open dialog asks nothing.
        f.doc.OnFileOpen();
        QCOMPARE(f.t.ui.boxes.size(), 1);
    }

    void aFailedSaveKeepsTheOldFileAndTheModifiedList()
    {
        Fixture f;
        const QString p = f.list(QStringLiteral("precious.pnl"), {"a", "b"});
        const QByteArray before = readFile(p);
        QVERIFY(f.doc.OpenDocumentFile(p));
        // Makes the file far larger than the limit set below. Each ID alone has at least 19
        // characters, so 2000 of them need more than 38000 bytes against 4096.
        for (int i = 0; i < 2000; ++i) f.doc.AddContact(QStringLiteral("person%1@example.org").arg(i), QString(), 0);

        // A full disk, in miniature: writes past 4 KiB fail (also for root).
        struct rlimit old {
        };
        getrlimit(RLIMIT_FSIZE, &old);
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again without special rights.
        struct rlimit small = old;
        small.rlim_cur = 4096;
        // By default this signal ends the process when a write passes the limit. When it is
        // ignored the write fails with an error, which is the case wanted here.
        auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is kept and checked only after limit and handler are restored. A failing
        // QVERIFY returns from the test at once and would leave both in force for the tests that
        // follow.
        const bool ok = f.doc.OnFileSave();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!ok);
        QCOMPARE(f.t.ui.boxes.last().text, QStringLiteral("Failed to save document."));
        QVERIFY(f.doc.IsModified());
        QCOMPARE(readFile(p), before);
        // No temporary file is left beside it.
        QCOMPARE(QDir(f.t.dir.path()).entryList({QStringLiteral("precious*")}, QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("precious.pnl")});

        // With room again the same save goes through.
        QVERIFY(f.doc.OnFileSave());
        // The two from the file and the 2000 added.
        QCOMPARE(ListFile::Read(readFile(p)).records.size(), size_t(2002));
    }

    void aSaveKilledAtAnyMomentLeavesTheOldOrTheNewList()
    {
        Fixture f;
        const QString p = f.list(QStringLiteral("killed.pnl"), {"a", "b"});
        const QByteArray before = readFile(p);
        QVERIFY(f.doc.OpenDocumentFile(p));
        for (int i = 0; i < 5000; ++i) f.doc.AddContact(QStringLiteral("person%1@example.org").arg(i), QString(), 0);
        // The complete new file, worked out beforehand. The child saves the same members, so a
        // finished save must match these bytes exactly.
        const QByteArray after = ListFile::Write(f.doc.members());

        // A child saves the new list over and over until SIGKILL comes, at a
        // later moment each round, so the kill falls into every step of a save.
        int sawNew = 0;
        for (int round = 0; round < 24; ++round) {
            // Every round starts from the old list; otherwise a save finished in an earlier round
            // would hide what this one did.
            QVERIFY(writeFile(p, before));
            const pid_t child = fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                // The child must never leave this loop. If it did, it would run on through the
                // rest of the tests as a second copy of the program.
                for (;;) f.doc.OnSaveDocument(p);
            }
            // The delay grows by 1.5 ms a round, from 0 in the first to 34.5 ms in the last of the
            // 24.
            usleep(useconds_t(round * 1500));
            ::kill(child, SIGKILL);
            int status = 0;
            // Waiting first makes sure that the child is gone, and with it the only writer, before
            // the file is read. It also leaves no zombie behind.
            QCOMPARE(waitpid(child, &status, 0), child);
            // Ended by a signal and not by an exit of its own, so the child was still saving when
            // the kill came.
            QVERIFY(WIFSIGNALED(status));

            const QByteArray onDisk = readFile(p);
            QVERIFY2(onDisk == before || onDisk == after,
                     qPrintable(QStringLiteral("round %1: %2 bytes").arg(round).arg(onDisk.size())));
            if (onDisk == after) ++sawNew;
        }
        // The later kills come after whole saves.
        QVERIFY(sawNew > 0);
    }

    void saveIntoAMissingFolderFails()
    {
        Fixture f;
        f.doc.AddContact(QStringLiteral("a"), QString(), 0);
        // None of the folders exists, and saving must not create them.
        const QString p = f.path(QStringLiteral("no/such/folder/list.pnl"));
        f.t.ui.savePathAnswers.push_back(p);
        QVERIFY(!f.doc.OnFileSaveAs());
        QVERIFY(f.t.ui.boxes.last().text.startsWith(p + QStringLiteral(" could not be saved.\n")));
        QVERIFY(f.doc.IsModified());
        // The name and the recent list change only after a successful save, so the list is still
        // untitled.
        QCOMPARE(f.doc.GetPathName(), QString());
        QVERIFY(f.doc.recentFiles().isEmpty());
    }

    void theRecentListKeepsFourNewestFirst()
    {
        Fixture f;
        QStringList paths;
        for (const char* name : {"1.pnl", "2.pnl", "3.pnl", "4.pnl", "5.pnl"}) {
            paths << f.list(QString::fromLatin1(name), {"x"});
            QVERIFY(f.doc.OpenDocumentFile(paths.last()));
        }
        // Five lists were opened and four are kept, so 1.pnl has dropped off the end.
        QCOMPARE(f.doc.recentFiles(), (QStringList{paths[4], paths[3], paths[2], paths[1]}));
        // Stored as "Recent File List/File1..4" beside the section.
        QSettings ini(f.t.settingsFile(), QSettings::IniFormat);
        // Read through a separate QSettings object, so the entries must have reached the file and
        // not just the application's memory.
        QCOMPARE(ini.value(QStringLiteral("Recent File List/File1")).toString(), paths[4]);
        QCOMPARE(ini.value(QStringLiteral("Recent File List/File4")).toString(), paths[1]);

        // The index counts from 0. In the order 5, 4, 3, 2 entry 2 is 3.pnl, and the order becomes
        // 3, 5, 4, 2.
        QVERIFY(f.doc.OpenRecentFile(2));  // 3.pnl moves to the top
        QCOMPARE(f.doc.GetPathName(), paths[2]);
        QCOMPARE(f.doc.recentFiles(), (QStringList{paths[2], paths[4], paths[3], paths[1]}));
        // The valid indexes are 0 to 3; one past the end and a negative one are both refused.
        QVERIFY(!f.doc.OpenRecentFile(4));
        QVERIFY(!f.doc.OpenRecentFile(-1));

        // A cancelled question keeps the entry; a list that is gone loses it.
        f.doc.AddContact(QStringLiteral("y"), QString(), 0);
        f.t.ui.boxAnswers.push_back(IDCANCEL);
        // Entry 1 is now 5.pnl. The question is cancelled before the file is looked at, so the
        // entry stays.
        QVERIFY(!f.doc.OpenRecentFile(1));
        QCOMPARE(f.doc.recentFiles().size(), 4);
        QVERIFY(QFile::remove(paths[4]));
        // The same entry again, with the file deleted and the changes given up. This time the open
        // gets as far as the missing file, and the entry is taken out.
        f.t.ui.boxAnswers.push_back(IDNO);
        QVERIFY(!f.doc.OpenRecentFile(1));
        QCOMPARE(f.t.ui.boxes.last().text, QStringLiteral("%1 was not found.").arg(paths[4]));
        QCOMPARE(f.doc.recentFiles(), (QStringList{paths[2], paths[3], paths[1]}));
    }

    void closeStoresTheLastDocumentAndDropsTheQueries_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::newRow("saved list") << true;
        QTest::newRow("never saved") << false;
    }

    void closeStoresTheLastDocumentAndDropsTheQueries()
    {
        QFETCH(bool, saved);
        Fixture f;
        // An older value that closing has to overwrite in both rows. For a list that never was
        // saved it becomes empty, so the next start does not return to an earlier list.
        f.t.settings().writeText(Keys::lastDocument, QStringLiteral("/earlier.pnl"));
        f.t.app.directory().queue().AddDirectoryRequest("me", 'w', 60, 5);
        const QString p = f.list(QStringLiteral("l.pnl"), {"a", "b"});
        if (saved)
            QVERIFY(f.doc.OpenDocumentFile(p));
        else
            f.doc.AddContact(QStringLiteral("a"), QString(), 0);
        f.doc.OnCloseDocument();
        QCOMPARE(f.t.settings().readText(Keys::lastDocument), saved ? p : QString());
        QCOMPARE(queue(f.t.app), (QList<Query>{{"me", 'w'}}));
        QCOMPARE(f.doc.count(), 0);
        QVERIFY(f.doc.IsClosed());
        // Once only.
        f.t.settings().writeText(Keys::lastDocument, QStringLiteral("/later.pnl"));
        f.doc.OnCloseDocument();
        QCOMPARE(f.t.settings().readText(Keys::lastDocument), QStringLiteral("/later.pnl"));
    }

    // ------------------------------------------------------------ start-up and exit

    void startUpOpensTheListToShow_data()
    {
        // A list named on the command line wins over the last one, even if it cannot be opened.
        // The result is then a new list and not a fallback to the last one.
        QTest::addColumn<QString>("commandLine");  // file name in the test folder, or empty
        QTest::addColumn<QString>("lastDocument");
        QTest::addColumn<QString>("expected");  // file name of the open list, or empty
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing: a new list") << QString() << QString() << QString() << QString();
        QTest::newRow("last list") << QString() << "last.pnl"
                                   << "last.pnl" << QString();
        QTest::newRow("command line before last list") << "cmd.pnl"
                                                       << "last.pnl"
                                                       << "cmd.pnl" << QString();
        QTest::newRow("last list gone") << QString() << "gone.pnl" << QString() << "%1 was not found.";
        QTest::newRow("command line list gone") << "gone.pnl"
                                                << "last.pnl" << QString() << "%1 was not found.";
        QTest::newRow("command line list damaged") << "bad.pnl"
                                                   << "last.pnl" << QString() << "Unexpected file format.";
    }

    void startUpOpensTheListToShow()
    {
        QFETCH(QString, commandLine);
        QFETCH(QString, lastDocument);
        QFETCH(QString, expected);
        QFETCH(QString, message);
        Fixture f;
        f.list(QStringLiteral("last.pnl"), {"l1", "l2"});
        f.list(QStringLiteral("cmd.pnl"), {"c1"});
        writeFile(f.path(QStringLiteral("bad.pnl")), "bad");
        // Has to be stored before the start, which is when the application reads it.
        if (!lastDocument.isEmpty()) f.t.settings().writeText(Keys::lastDocument, f.path(lastDocument));
        CKibbitApp::Options options = TestApp::defaultOptions();
        if (!commandLine.isEmpty()) options.listFile = f.path(commandLine);
        QVERIFY(f.t.start(options));
        // The application's own document. The fixture's document takes no part in this test.
        CKibbitDoc* doc = f.t.app.document();
        QVERIFY(doc);
        QCOMPARE(doc->GetPathName(), expected.isEmpty() ? QString() : f.path(expected));
        if (expected == QStringLiteral("last.pnl")) QCOMPARE(ids(*doc), (QStringList{"l1", "l2"}));
        if (expected.isEmpty()) QCOMPARE(doc->count(), 0);
        if (message.isEmpty()) {
            QVERIFY(f.t.ui.boxes.isEmpty());
        } else {
            QCOMPARE(f.t.ui.boxes.size(), 1);
            const QString named = commandLine.isEmpty() ? lastDocument : commandLine;
            // replace is used and not arg because one of the messages has no %1; replace leaves
            // that text as it is, while arg would print a warning.
            QCOMPARE(f.t.ui.boxes[0].text, QString(message).replace(QStringLiteral("%1"), f.path(named)));
        }

        // Exit closes the list: lastDocument follows what is open now.
        f.t.app.ExitInstance();
        QVERIFY(doc->IsClosed());
        // In the rows where the open failed, the stored path is now empty. A last list that is
        // gone is therefore reported once and not again at each start.
        QCOMPARE(f.t.settings().readText(Keys::lastDocument), expected.isEmpty() ? QString() : f.path(expected));
    }

    // ------------------------------------------------------------ automatic saving

    // With autoSaveList on, every change of a list that has a file is in the
    // file at once, and the list is not left modified.
    void aChangeIsSavedAtOnce_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("a person added") << "add";
        QTest::newRow("the asker added from a chat request") << "from chat";
        QTest::newRow("a person changed (edit, colour)") << "changed";
        QTest::newRow("a person deleted") << "deleted";
    }
    void aChangeIsSavedAtOnce()
    {
        QFETCH(QString, change);
        Fixture f;
        f.t.settings().writeInt(Keys::autoSaveList, 1);
        const QString p = f.list(QStringLiteral("mine.pnl"), {"a", "b"});
        QVERIFY(f.doc.OpenDocumentFile(p));
        QSignalSpy modified(&f.doc, &CKibbitDoc::modifiedChanged);
        if (change == QLatin1String("add")) {
            f.doc.AddContact(QStringLiteral("c"), QStringLiteral("Cy"), 0);
        } else if (change == QLatin1String("from chat")) {
            f.doc.AddContactFromChat(ByteText(QStringLiteral("c")), ByteText(QStringLiteral("Cy")), 0);
        } else if (change == QLatin1String("changed")) {
            f.doc.at(1)->SetColor(0x00FF00);
            f.doc.SetModifiedFlag();
        } else {
            f.doc.removeAt(0);
            f.doc.SetModifiedFlag();
        }
        QVERIFY(!f.doc.IsModified());
        QVERIFY(modified.isEmpty());
        QCOMPARE(readFile(p), ListFile::Write(f.doc.members()));
        QVERIFY(f.t.ui.boxes.isEmpty());
        // Nothing is asked before another list opens.
        QVERIFY(f.doc.OpenDocumentFile(f.list(QStringLiteral("other.pnl"), {"x"})));
        QVERIFY(f.t.ui.boxes.isEmpty());
    }

    // A list without a file (New) waits for Save as before: the change stays
    // in memory, marked, and the question comes; Save As names it, and from
    // then on its changes go to the new file.
    void anUntitledListWaitsForSaveAs()
    {
        Fixture f;
        f.t.settings().writeInt(Keys::autoSaveList, 1);
        f.doc.OnFileNew();
        f.doc.AddContact(QStringLiteral("a"), QString(), 0);
        QVERIFY(f.doc.IsModified());
        f.t.ui.boxAnswers.push_back(IDCANCEL);
        QVERIFY(!f.doc.SaveModified());
        QCOMPARE(f.t.ui.boxes.last().text, QStringLiteral("Save changes to Untitled?"));
        const QString p = f.path(QStringLiteral("named.pnl"));
        f.t.ui.savePathAnswers.push_back(p);
        QVERIFY(f.doc.OnFileSaveAs());
        f.doc.AddContact(QStringLiteral("b"), QString(), 0);
        QVERIFY(!f.doc.IsModified());
        QCOMPARE(ids(f.doc), (QStringList{"a", "b"}));
        QCOMPARE(readFile(p), ListFile::Write(f.doc.members()));
    }

    // A file that cannot be written is told once, not at every change; the
    // list stays modified (so the exit asks), and once a save works again a
    // later failure is told anew.
    void aFailedAutomaticSaveIsToldOnce()
    {
        Fixture f;
        f.t.settings().writeInt(Keys::autoSaveList, 1);
        const QString folder = f.path(QStringLiteral("lists"));
        QVERIFY(QDir().mkpath(folder));
        const QString p = folder + QStringLiteral("/mine.pnl");
        QVERIFY(writeFile(p, ListFile::Write(people({"a"}))));
        QVERIFY(f.doc.OpenDocumentFile(p));
        QVERIFY(QDir(folder).removeRecursively());
        f.doc.AddContact(QStringLiteral("b"), QString(), 0);
        f.doc.AddContact(QStringLiteral("c"), QString(), 0);
        QCOMPARE(f.t.ui.boxes.size(), 1);
        QVERIFY(f.t.ui.boxes[0].text.startsWith(p + QStringLiteral(" could not be saved.\n")));
        QVERIFY(f.doc.IsModified());
        QVERIFY(QDir().mkpath(folder));
        f.doc.AddContact(QStringLiteral("d"), QString(), 0);
        QVERIFY(!f.doc.IsModified());
        QCOMPARE(ids(f.doc), (QStringList{"a", "b", "c", "d"}));
        QCOMPARE(readFile(p), ListFile::Write(f.doc.members()));
        QVERIFY(QDir(folder).removeRecursively());
        f.doc.AddContact(QStringLiteral("e"), QString(), 0);
        QCOMPARE(f.t.ui.boxes.size(), 2);
    }

    // A start with no list named and none open before opens the default
    // list in the data folder, made (empty, at once) when missing; a damaged
    // one is left as it is. With autoSaveList off nothing changes: a new
    // untitled list, no file made.
    void aFirstStartOpensTheDefaultList_data()
    {
        QTest::addColumn<int>("autoSave");
        QTest::addColumn<QString>("defaultFile");  // "none", "people", "damaged"
        QTest::addColumn<bool>("lastList");
        QTest::addColumn<bool>("opensDefault");
        QTest::addColumn<QStringList>("people");
        QTest::addColumn<QString>("message");
        QTest::newRow("none yet: made") << 1 << "none" << false << true << QStringList() << QString();
        QTest::newRow("one from before") << 1 << "people" << false << true << QStringList{"d1", "d2"} << QString();
        QTest::newRow("a damaged one is left alone")
            << 1 << "damaged" << false << false << QStringList() << "Unexpected file format.";
        QTest::newRow("the last list comes first") << 1 << "none" << true << false << QStringList{"l1"} << QString();
        QTest::newRow("automatic saving off") << 0 << "none" << false << false << QStringList() << QString();
    }
    void aFirstStartOpensTheDefaultList()
    {
        QFETCH(int, autoSave);
        QFETCH(QString, defaultFile);
        QFETCH(bool, lastList);
        QFETCH(bool, opensDefault);
        QFETCH(QStringList, people);
        QFETCH(QString, message);
        Fixture f;
        f.t.settings().writeInt(Keys::autoSaveList, autoSave);
        const QString defaultList = AppFolders::defaultListFile();
        QCOMPARE(QFileInfo(defaultList).fileName(), QStringLiteral("Contacts.pnl"));
        if (defaultFile == QLatin1String("people"))
            QVERIFY(writeFile(defaultList, ListFile::Write(::people({"d1", "d2"}))));
        if (defaultFile == QLatin1String("damaged")) QVERIFY(writeFile(defaultList, "damaged"));
        if (lastList) f.t.settings().writeText(Keys::lastDocument, f.list(QStringLiteral("last.pnl"), {"l1"}));
        QVERIFY(f.t.start());
        CKibbitDoc& doc = *f.t.app.document();
        QCOMPARE(doc.GetPathName() == defaultList, opensDefault);
        QCOMPARE(ids(doc), people);
        QCOMPARE(QFileInfo::exists(defaultList), defaultFile != QLatin1String("none") || opensDefault);
        if (defaultFile == QLatin1String("damaged")) QCOMPARE(readFile(defaultList), QByteArray("damaged"));
        if (defaultFile == QLatin1String("none") && opensDefault) QCOMPARE(readFile(defaultList), QByteArray(2, '\0'));
        QCOMPARE(f.t.ui.boxes.size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty()) QCOMPARE(f.t.ui.boxes[0].text, message);
        // The first person added is in the file; the next start finds the list.
        doc.AddContact(QStringLiteral("new"), QString(), 0);
        QCOMPARE(doc.IsModified(), !opensDefault && !lastList);
        f.t.app.ExitInstance();
        if (opensDefault) {
            QCOMPARE(f.t.settings().readText(Keys::lastDocument), defaultList);
            QCOMPARE(ListFile::Read(readFile(defaultList)).records.size(), size_t(people.size() + 1));
        }
    }

    void exitLeavesAClosedListAlone()
    {
        Fixture f;
        const QString p = f.list(QStringLiteral("mine.pnl"), {"a"});
        CKibbitApp::Options options = TestApp::defaultOptions();
        options.listFile = p;
        QVERIFY(f.t.start(options));
        f.t.app.document()->OnCloseDocument();
        QCOMPARE(f.t.settings().readText(Keys::lastDocument), p);
        // Put in place after the close has stored its own value. Exit finds the document closed
        // already and must not write the setting a second time.
        f.t.settings().writeText(Keys::lastDocument, QStringLiteral("/set/after/close.pnl"));
        f.t.app.ExitInstance();
        QCOMPARE(f.t.settings().readText(Keys::lastDocument), QStringLiteral("/set/after/close.pnl"));
    }
};

// Runs the tests with a QCoreApplication, so they need no display; questions and messages go to
// the scripted user interface. The moc file is included below because the class with Q_OBJECT is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(KibbitDocTest)
#include "test_kibbit_doc.moc"
