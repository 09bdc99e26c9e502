// The History window over logs the program's log code wrote: the people
// and their conversations newest first, a conversation in the chat
// window's colours, a search as it is typed whose hits open their
// conversation at their line, a person without logs, a planted log shown
// within bounds; and how the main window and the contact list open it.
#include "LogFixture.h"
#include "TestSupport.h"

#include "base/files/Folders.h"
#include "base/settings/CachedFlags.h"
#include "base/settings/SettingsKeys.h"
#include "base/widgets/ColorRef.h"
#include "base/widgets/Commands.h"
#include "contacts/KibbitDoc.h"
#include "contacts/widgets/ContactListModel.h"
#include "contacts/widgets/UserListView.h"
#include "history/HistoryTexts.h"
#include "history/widgets/HistorySources.h"
#include "history/widgets/HistoryWindow.h"
#include "windows/HistoryOpener.h"
#include "windows/KibbitView.h"
#include "windows/MainFrame.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTreeView>
#include <QTreeWidget>

namespace {

const QDateTime kMonday(QDate(2026, 12, 21), QTime(9, 15, 0));
const QDateTime kTuesday(QDate(2026, 12, 22), QTime(14, 5, 9));
constexpr unsigned kOwn = 0x00AA5500;
constexpr unsigned kBob = 0x0000AA00;

struct FakeSources : HistorySources {
    std::vector<HistoryPerson> people() const override
    {
        return {HistoryPerson{QStringLiteral("bob@example.org"), QStringLiteral("Bob Jones (bob@example.org)"), kBob}};
    }
    LogColours ownColours() const override { return LogColours{QStringLiteral("Ann"), kOwn, 0}; }
    QFont chatFont() const override { return QFont(); }
    qreal tabStop() const override { return 40; }
    bool loggingOn() const override { return logging; }
    bool logging = true;
};

QStringList itemTexts(const QTreeWidget* tree, QTreeWidgetItem* parent = nullptr)
{
    QStringList out;
    const int n = parent ? parent->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < n; ++i) out << (parent ? parent->child(i) : tree->topLevelItem(i))->text(0);
    return out;
}

QColor colourOfBlock(const QTextBlock& block) { return block.begin().fragment().charFormat().foreground().color(); }

QStringList blockTexts(const QPlainTextEdit* edit)
{
    QStringList out;
    for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next()) out << b.text();
    return out;
}

}  // namespace

class HistoryWindowTest : public QObject
{
    Q_OBJECT

    QTemporaryDir logs;
    FakeSources sources;

    // Two logs of Bob's (Monday's and Tuesday's), the group's, and one of
    // a stranger's; the group log was written last.
    void writeLogs()
    {
        const QString bob = logs.filePath(QStringLiteral("bob@example.org.txt"));
        QVERIFY(AppendConversation(bob, kMonday,
                                   {QStringLiteral("\tParlino session initiated with: Bob at 10.0.0.2!"),
                                    QStringLiteral("Bob:\tapples are red"), QStringLiteral("Ann:\tsure"),
                                    QStringLiteral("Bob:\tHey!")}));
        QVERIFY(AppendConversation(bob, kTuesday, {QStringLiteral("Ann:\tgreen apples"), QStringLiteral("Bob:\tok")}));
        QVERIFY(AppendConversation(logs.filePath(QStringLiteral("eve@example.net.txt")), kMonday,
                                   {QStringLiteral("Eve:\thello")}));
        QVERIFY(AppendConversation(logs.filePath(QStringLiteral("Group Chat Log.txt")), kTuesday,
                                   {QStringLiteral("Cy:\tmorning all")}, true));
        QVERIFY(SetModified(logs.filePath(QStringLiteral("Group Chat Log.txt")), kTuesday));
        QVERIFY(SetModified(bob, kTuesday.addSecs(-60)));
        QVERIFY(SetModified(logs.filePath(QStringLiteral("eve@example.net.txt")), kMonday));
    }

    std::unique_ptr<CHistoryWindow> shownWindow()
    {
        auto w = std::make_unique<CHistoryWindow>(logs.path(), sources, QStringLiteral("Parlino"));
        w->show();
        [&] { QTRY_VERIFY(w->idle() && w->logList()->topLevelItemCount() > 0); }();
        return w;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        writeLogs();
    }

    void listsPeopleAndConversations()
    {
        auto w = shownWindow();
        QCOMPARE(w->windowTitle(), QStringLiteral("History - Parlino"));
        QCOMPARE(itemTexts(w->logList()),
                 QStringList({"Group chat", "Bob Jones (bob@example.org)", "eve@example.net"}));
        QTreeWidgetItem* bob = w->logList()->topLevelItem(1);
        w->logList()->expandItem(bob);
        QCOMPARE(itemTexts(w->logList(), bob), QStringList({QLocale().toString(kTuesday, QLocale::ShortFormat),
                                                            QLocale().toString(kMonday, QLocale::ShortFormat)}));
    }

    // A conversation shows as the chat window showed it: each speaker in
    // their colour, sounds red, the header bold.
    void aConversationInItsColours()
    {
        auto w = shownWindow();
        QTreeWidgetItem* bob = w->logList()->topLevelItem(1);
        w->logList()->expandItem(bob);
        w->logList()->setCurrentItem(bob->child(1));  // Monday's
        QTRY_VERIFY(w->idle() && w->conversationView()->document()->blockCount() > 1);
        QCOMPARE(blockTexts(w->conversationView()),
                 QStringList({"******Conversation begins on: 12/21/26 at: 09:15:00", "",
                              "\tParlino session initiated with: Bob at 10.0.0.2!", "Bob:\tapples are red",
                              "Ann:\tsure", "Bob:\tHey!"}));
        QTextDocument* doc = w->conversationView()->document();
        QCOMPARE(doc->findBlockByNumber(0).begin().fragment().charFormat().fontWeight(), int(QFont::Bold));
        QCOMPARE(colourOfBlock(doc->findBlockByNumber(3)), ColorFromRef(kBob));
        QCOMPARE(colourOfBlock(doc->findBlockByNumber(4)), ColorFromRef(kOwn));
        QCOMPARE(colourOfBlock(doc->findBlockByNumber(5)), QColor(Qt::red));
        QVERIFY(w->heading()->text().startsWith(QLatin1String("Bob Jones (bob@example.org), ")));
        // A person chosen: their newest conversation.
        w->logList()->setCurrentItem(bob);
        QTRY_VERIFY(w->idle() && blockTexts(w->conversationView()).contains(QStringLiteral("Ann:\tgreen apples")));
    }

    // Found as it is typed, in every log; each hit opens its conversation
    // at its line, marked.
    void searchAsTyped()
    {
        auto w = shownWindow();
        QTest::keyClicks(w->searchBox(), QStringLiteral("APPL"));
        QTRY_VERIFY(w->idle());
        QTRY_COMPARE(w->resultList()->topLevelItemCount(), 2);
        QCOMPARE(w->statusLabel()->text(), QStringLiteral("2 lines found."));
        // Newest first.
        QTreeWidgetItem* monday = w->resultList()->topLevelItem(1);
        QCOMPARE(monday->text(1), QStringLiteral("Bob Jones (bob@example.org)"));
        QCOMPARE(monday->text(2), QStringLiteral("Bob: apples are red"));
        QCOMPARE(w->resultList()->topLevelItem(0)->text(2), QStringLiteral("Ann: green apples"));

        w->resultList()->setCurrentItem(monday);
        QTRY_VERIFY(w->idle() && w->focusBlock() >= 0);
        const QTextBlock at = w->conversationView()->document()->findBlockByNumber(w->focusBlock());
        QCOMPARE(at.text(), QStringLiteral("Bob:\tapples are red"));
        QCOMPARE(w->conversationView()->textCursor().blockNumber(), w->focusBlock());
        const QList<QTextEdit::ExtraSelection> marks = w->conversationView()->extraSelections();
        QCOMPARE(marks.size(), 2);
        QCOMPARE(marks.last().cursor.selectedText(), QStringLiteral("appl"));

        // Nothing found says so; an empty box shows the people again.
        w->searchBox()->setText(QStringLiteral("zebra"));
        QTRY_VERIFY(w->idle());
        QCOMPARE(w->statusLabel()->text(), QStringLiteral("No line holds \"zebra\"."));
        QCOMPARE(w->resultList()->topLevelItemCount(), 0);
        w->searchBox()->clear();
        QVERIFY(w->logList()->isVisible());
    }

    void aPersonWithoutLogs()
    {
        auto w = shownWindow();
        w->showPerson(QStringLiteral("zed"), QStringLiteral("Zed (zed)"));
        QCOMPARE(w->statusLabel()->text(), QStringLiteral("No conversation with Zed (zed) has been logged."));
        QCOMPARE(w->conversationView()->document()->isEmpty(), true);
        w->showPerson(QStringLiteral("bob@example.org"), QStringLiteral("Bob"));
        QTRY_VERIFY(w->idle() && blockTexts(w->conversationView()).contains(QStringLiteral("Bob:\tok")));
    }

    void loggingOffSaysSo()
    {
        QTemporaryDir empty;
        sources.logging = false;
        CHistoryWindow w(empty.path(), sources, QStringLiteral("Parlino"));
        w.show();
        QTRY_COMPARE(w.statusLabel()->text(), HistoryText::LoggingOff);
        sources.logging = true;
    }

    // A log of one line of megabytes and of thousands of planted headers:
    // listed within its bounds, shown cut.
    void aPlantedLog()
    {
        QTemporaryDir dir;
        QByteArray bytes;
        for (int i = 0; i < 30000; ++i) bytes += "******Conversation begins on: 12/22/26 at: 14:05:09\r\nx\r\n";
        bytes += "******Conversation begins on: 01/01/27 at: 00:00:00\r\n\r\nEve:\t";
        bytes += QByteArray(6 << 20, 'w');
        QVERIFY(WriteBytes(dir.filePath(QStringLiteral("eve.txt")), bytes));
        CHistoryWindow w(dir.path(), sources, QStringLiteral("Parlino"));
        w.show();
        QTRY_VERIFY(w.idle() && w.logList()->topLevelItemCount() == 1);
        QTreeWidgetItem* eve = w.logList()->topLevelItem(0);
        w.logList()->expandItem(eve);
        QVERIFY(eve->childCount() <= LogFileIndex::MaxConversations);
        w.logList()->setCurrentItem(eve->child(0));
        QTRY_VERIFY(w.idle() && w.conversationView()->document()->blockCount() > 2);
        int longest = 0;
        for (const QString& line : blockTexts(w.conversationView())) longest = std::max(longest, int(line.size()));
        QVERIFY(longest <= LogFormat::MaxShownChars + 8);
    }

    // View > History... (Ctrl+H) and a person's History... in the contact
    // list open the window over the program's Logs folder.
    void openedFromTheMainWindowAndTheList()
    {
        TestApp t;
        QPointer<CMainFrame> frame;
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        t.ui.onCreateMainWindow = [&] {
            frame = new CMainFrame(t.windows());
            frame->show();
            return true;
        };
        CKibbitApp::Options o;
        o.listenAddress = QHostAddress(QStringLiteral("127.0.15.1"));
        QVERIFY(t.start(o));
        QVERIFY(frame);
        EnsureFolder(AppFolders::logsFolder());
        QVERIFY(AppendConversation(AppFolders::logsFolder() + QStringLiteral("/bob@example.org.txt"), kTuesday,
                                   {QStringLiteral("Bob:\tfrom the program's folder")}));
        t.windows().document.AddContact(QStringLiteral("bob@example.org"), QStringLiteral("Bob"), kBob);

        QAction* history = frame->action(Cmd::History);
        QVERIFY(history);
        QCOMPARE(history->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
        QMenu* view = nullptr;
        for (QAction* a : frame->menuBar()->actions()) {
            if (a->text() == QLatin1String("&View")) view = a->menu();
        }
        QVERIFY(view && view->actions().contains(history));
        history->trigger();
        CHistoryWindow* w = frame->history()->window();
        QVERIFY(w && w->isVisible());
        // Beside the group chat window's log of this run.
        QTRY_VERIFY(w->idle() && w->logList()->topLevelItemCount() == 2);
        QVERIFY(itemTexts(w->logList()).contains(QStringLiteral("Bob (bob@example.org)")));
        w->close();

        auto* list = qobject_cast<CUserListView*>(frame->mainView()->contactList());
        QVERIFY(list);
        list->setListMode(1);
        QTreeView* tree = list->treeView();
        const QPoint onBob = tree->visualRect(list->userList()->model()->index(0, 0)).center();
        std::unique_ptr<QMenu> menu(list->contextMenuAt(tree, onBob));
        QVERIFY(menu);
        QAction* personHistory = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->data().toInt() == Cmd::History) personHistory = a;
        }
        QVERIFY(personHistory);
        QCOMPARE(personHistory->text(), QStringLiteral("&History..."));
        personHistory->trigger();
        QVERIFY(w->isVisible());
        QTRY_VERIFY(w->idle()
                    && blockTexts(w->conversationView()).contains(QStringLiteral("Bob:\tfrom the program's folder")));
        QCOMPARE(w->logList()->currentItem()->parent()->text(0), QStringLiteral("Bob (bob@example.org)"));

        // The menu is the list's child: it goes first.
        menu.reset();
        frame->closeForExit();
        QTRY_VERIFY(frame.isNull());
    }
};

QTEST_MAIN(HistoryWindowTest)
#include "test_history_window.moc"
