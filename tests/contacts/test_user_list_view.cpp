// The contact list pane on real widgets: its four presentations and their
// settings, the items over the document, the shared selection, the context
// menu and double-click, and the half-second state refresh with its sounds.
#include "contacts/ContactKeys.h"
#include "test_user_list_support.h"

#include "base/settings/SettingsStore.h"
#include "base/widgets/Commands.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QListView>
#include <QMenu>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>

namespace {

// Lists the top level of the menu only: a submenu shows up as its title, and its own entries need
// a second call on that submenu. Separators become "-", and mnemonic ampersands stay in the text,
// so expected lists must spell them out, as in "Send S&ound".
QStringList actionTexts(const QMenu* menu)
{
    QStringList out;
    for (const QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// The search is recursive, so it also reaches commands inside submenus, such as Cmd::SoundHey
// under "Send S&ound". An action without data reads as 0, so an ID of 0 would match the first such
// action. The result is null when nothing matches, and the callers trigger it without checking.
QAction* actionWithId(const QMenu* menu, int id)
{
    for (QAction* a : menu->findChildren<QAction*>()) {
        if (a->data().toInt() == id) return a;
    }
    return nullptr;
}

// Which connection refreshRule() sets up before the refresh. GroupByAddress puts one in the group
// list whose peer ID is the person's address instead of the person's ID.
enum class Chat { None, Group, Private, GroupByAddress };

}  // namespace

// The test table keeps its cells as meta types, so Chat has to be declared before
// addColumn<Chat>() and QFETCH can use it. The macro must stand at global scope, hence its place
// after the namespace closes.
Q_DECLARE_METATYPE(Chat)

class UserListViewTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The enum values are stored as int because the columns are declared int, and QFETCH must name
    // the same type as the column. In the details row the view mode and flow are fillers: the test
    // takes its tree branch there and reads neither.
    void presentations_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("details");
        QTest::addColumn<int>("viewMode");
        QTest::addColumn<int>("iconSize");
        QTest::addColumn<int>("flow");
        QTest::newRow("large icons") << 0 << false << int(QListView::IconMode) << 32 << int(QListView::LeftToRight);
        QTest::newRow("details") << 1 << true << 0 << 16 << 0;
        QTest::newRow("small icons") << 2 << false << int(QListView::ListMode) << 16 << int(QListView::LeftToRight);
        QTest::newRow("list") << 3 << false << int(QListView::ListMode) << 16 << int(QListView::TopToBottom);
    }
    void presentations()
    {
        QFETCH(int, mode);
        QFETCH(bool, details);
        QFETCH(int, viewMode);
        QFETCH(int, iconSize);
        QFETCH(int, flow);
        ListFixture f;
        f.add(QStringLiteral("Ann"), QStringLiteral("ann@example.com"));
        // The hint travels through the document to its views, so the pane has to exist by now;
        // add() created it. Sent before that, the hint would find no pane to switch.
        f.hint(DocumentUpdate::Mode(mode));
        CUserListView& v = f.view();
        QCOMPARE(v.listMode(), mode);
        auto* stack = v.findChild<QStackedWidget*>();
        // Details is the only mode shown by the tree, with its two columns. The other three share
        // one list view and differ in view mode, icon size and flow: small icons and list are both
        // ListMode with 16 pixel icons and differ only in the direction of the flow.
        if (details) {
            QCOMPARE(stack->currentWidget(), v.treeView());
            QCOMPARE(v.treeView()->iconSize(), QSize(iconSize, iconSize));
            QCOMPARE(v.treeView()->header()->count(), 2);
        } else {
            QCOMPARE(stack->currentWidget(), v.listView());
            QCOMPARE(int(v.listView()->viewMode()), viewMode);
            QCOMPARE(v.listView()->iconSize(), QSize(iconSize, iconSize));
            QCOMPARE(int(v.listView()->flow()), flow);
            QVERIFY(v.listView()->isWrapping());
            QCOMPARE(v.listView()->movement(), QListView::Static);
        }
        // A mode outside 0..3 changes nothing.
        f.hint(DocumentUpdate::Mode(7));
        QCOMPARE(v.listMode(), mode);
    }

    // Each setting is judged on its own. A width of zero or less becomes 75, and a mode outside
    // the range becomes 1. In the last row 90, 0 and 9 are stored: the good 90 is kept, while the
    // 0 turns into 75 and the 9 into 1.
    void settingsAreRestored_data()
    {
        QTest::addColumn<int>("width1");
        QTest::addColumn<int>("width2");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("expected1");
        QTest::addColumn<int>("expected2");
        QTest::addColumn<int>("expectedMode");
        QTest::newRow("first run") << -1 << -1 << 1 << 75 << 75 << 1;
        QTest::newRow("zero and negative") << 0 << -5 << 0 << 75 << 75 << 0;
        QTest::newRow("stored") << 120 << 200 << 3 << 120 << 200 << 3;
        QTest::newRow("a mode that does not exist") << 90 << 0 << 9 << 90 << 75 << 1;
    }
    void settingsAreRestored()
    {
        QFETCH(int, width1);
        QFETCH(int, width2);
        QFETCH(int, mode);
        QFETCH(int, expected1);
        QFETCH(int, expected2);
        QFETCH(int, expectedMode);
        ListFixture f;
        // The settings are written before the first call of view(), because that call creates the
        // pane and a pane already open would not show what it restores at its start.
        f.t.settings().writeInt(Keys::column1Width, width1);
        f.t.settings().writeInt(Keys::column2Width, width2);
        f.t.settings().writeInt(Keys::listMode, mode);
        CUserListView& v = f.view();
        QCOMPARE(v.listMode(), expectedMode);
        QCOMPARE(v.treeView()->header()->sectionSize(0), expected1);
        QCOMPARE(v.treeView()->header()->sectionSize(1), expected2);
        // The remembered widths must agree with the header from the start, before any resize has
        // happened.
        QCOMPARE(v.rememberedWidth(0), expected1);
        QCOMPARE(v.rememberedWidth(1), expected2);
    }

    // The pane is switched away from details before it goes, so the widths must be saved even
    // while the tree is not the visible page. The settings belong to the fixture's application and
    // outlive the pane, which is why they can be read after the reset.
    void settingsAreSavedAtDestruction()
    {
        ListFixture f;
        f.t.settings().writeInt(Keys::column1Width, 0);
        f.view().treeView()->header()->resizeSection(0, 140);
        f.view().treeView()->header()->resizeSection(1, 90);
        f.hint(DocumentUpdate::Mode(2));
        f.pane.reset();
        QCOMPARE(f.t.settings().readInt(Keys::column1Width), 140);
        QCOMPARE(f.t.settings().readInt(Keys::column2Width), 90);
        QCOMPARE(f.t.settings().readInt(Keys::listMode), 2);
    }

    void detailsComeBackWithTheWidthsTheUserGave()
    {
        ListFixture f;
        // The header pointer is used again after two mode changes, so the test also relies on the
        // tree view being kept, not recreated, when the mode changes.
        QHeaderView* header = f.view().treeView()->header();
        header->resizeSection(1, 180);  // as a drag does
        f.hint(DocumentUpdate::Mode(0));
        f.hint(DocumentUpdate::Mode(1));
        QCOMPARE(header->sectionSize(0), 75);
        QCOMPARE(header->sectionSize(1), 180);
    }

    // The ID column fits the longest ID shown, as far as the pane has room;
    // a longer ID keeps both ends and is whole in its tooltip. A width the
    // user gave that is wide enough stays.
    void idColumnFitsTheIds_data()
    {
        QTest::addColumn<int>("storedWidth");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("fits");
        QTest::newRow("short IDs keep the width") << 75 << "ann" << true;
        QTest::newRow("a long ID widens the column") << 75 << "bartholomew.longname@mail.example.com" << true;
        QTest::newRow("the user's wide column stays") << 330 << "bartholomew@example.com" << true;
        QTest::newRow("an ID wider than the pane")
            << 75 << QString(30, QLatin1Char('x')) + "@" + QString(60, QLatin1Char('y')) + ".example" << false;
    }
    void idColumnFitsTheIds()
    {
        QFETCH(int, storedWidth);
        QFETCH(QString, id);
        QFETCH(bool, fits);
        ListFixture f;
        f.t.settings().writeInt(Keys::column2Width, storedWidth);
        CUserListView& v = f.shownView();
        QTreeView* tree = v.treeView();
        f.add(QStringLiteral("Ann"), id);
        QHeaderView* header = tree->header();
        const int textWidth = tree->fontMetrics().horizontalAdvance(id);
        const int width = header->sectionSize(1);
        QVERIFY(width >= storedWidth);
        if (fits) {
            QVERIFY2(width > textWidth, qPrintable(QStringLiteral("%1 <= %2").arg(width).arg(textWidth)));
        } else {
            QVERIFY(width < textWidth);
            QVERIFY(header->sectionSize(0) + width <= tree->viewport()->width());
        }
        QCOMPARE(tree->textElideMode(), Qt::ElideMiddle);
        QCOMPARE(f.model().data(f.model().index(0, 1), Qt::ToolTipRole).toString(), id);
        // The list shown anew (an Open) fits again.
        header->resizeSection(1, 75);
        f.doc->UpdateAllViews(nullptr, DocumentUpdate::Plain(Hint::Repaint));
        Q_EMIT f.doc->initialUpdate();
        if (storedWidth == 75 && id.size() > 10) QVERIFY(header->sectionSize(1) > 75);
    }

    void itemsShowTheRecords()
    {
        ListFixture f;
        CChatter* ann = f.add(QStringLiteral("Ann"), QStringLiteral("ann@example.com"));
        f.add(QString(), QStringLiteral("host.example"));
        ContactListModel& m = f.model();
        QCOMPARE(m.rowCount(), 2);
        QCOMPARE(m.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
        QCOMPARE(m.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Parlino ID"));
        QCOMPARE(m.data(m.index(0, 0)).toString(), QStringLiteral("Ann"));
        QCOMPARE(m.data(m.index(0, 1)).toString(), QStringLiteral("ann@example.com"));
        QCOMPARE(m.data(m.index(1, 0)).toString(), QString());
        QVERIFY(!m.data(m.index(0, 0), Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(!m.data(m.index(0, 1), Qt::DecorationRole).isValid());
        // Texts come from the record whenever they are asked for.
        ann->SetName(QStringLiteral("Annie"));
        QCOMPARE(m.data(m.index(0, 0)).toString(), QStringLiteral("Annie"));
    }

    void theListIsRebuiltOnNewAndOpen()
    {
        ListFixture f;
        f.add(QStringLiteral("Ann"), QStringLiteral("ann"));
        f.add(QStringLiteral("Bob"), QStringLiteral("bob"));
        // Each pair is a row and its image. Images other than 0 and a selected row are set up here
        // so that the checks further down can tell a rebuilt list from one that kept its old
        // state.
        f.model().setImages({{0, 3}, {1, 5}});
        f.select({1});
        QCOMPARE(f.model().rowCount(), 2);

        const QString path = f.t.dir.filePath(QStringLiteral("three.pnl"));
        QVERIFY(f.doc->OnSaveDocument(path));
        // AddContact() takes the ID first and the name second, the reverse of the fixture's add().
        // The second save then puts three people in the file, so the 3 rows after opening cannot
        // be the 2 from before.
        f.doc->AddContact(QStringLiteral("cy"), QStringLiteral("Cy"), 0);
        QVERIFY(f.doc->OnSaveDocument(path));
        f.doc->OnFileNew();
        QCOMPARE(f.model().rowCount(), 0);
        QVERIFY(!f.list().HasSelection());

        QVERIFY(f.doc->OpenDocumentFile(path));
        QCOMPARE(f.model().rowCount(), 3);
        // The images 3 and 5 set earlier must not survive: after opening, rows start at 0 until a
        // refresh works out their state.
        for (int row = 0; row < 3; ++row) QCOMPARE(f.model().image(row), 0);
        QCOMPARE(f.model().data(f.model().index(2, 1)).toString(), QStringLiteral("cy"));
    }

    void selectionIsSharedByThePresentations()
    {
        ListFixture f;
        for (const char* id : {"a", "b", "c"}) f.add(QString::fromLatin1(id).toUpper(), QString::fromLatin1(id));
        f.hint(DocumentUpdate::Mode(0));
        CUserListView& v = f.shownView();
        QListView* icons = v.listView();
        // The item positions are needed for the clicks, and a list view may lay out its items only
        // after it is shown, so the test waits until the last row has a rectangle.
        QTRY_VERIFY(icons->visualRect(f.model().index(2, 0)).isValid());
        const QRect second = icons->visualRect(f.model().index(1, 0));
        QTest::mouseClick(icons->viewport(), Qt::LeftButton, {}, second.center());
        QTest::mouseClick(icons->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          icons->visualRect(f.model().index(2, 0)).center());
        f.hint(DocumentUpdate::Mode(1));
        // Both presentations use the same selection model object, so nothing has to be copied when
        // the mode changes. isRowSelected() is true only when the whole row is selected, so a
        // click on an icon must select the ID column too, although the icon view does not show it.
        QCOMPARE(v.treeView()->selectionModel(), icons->selectionModel());
        QVERIFY(!v.treeView()->selectionModel()->isRowSelected(0, {}));
        QVERIFY(v.treeView()->selectionModel()->isRowSelected(1, {}));
        QVERIFY(v.treeView()->selectionModel()->isRowSelected(2, {}));
        // NextSelected() continues after the position given and writes back the row it found.
        // Starting at -1 includes row 0, and null ends the walk. With rows 1 and 2 selected it
        // yields "1:b", then "2:c".
        int position = -1;
        QStringList walked;
        while (CChatter* c = f.list().NextSelected(position))
            walked << QStringLiteral("%1:%2").arg(position).arg(c->GetId());
        QCOMPARE(walked, QStringList({"1:b", "2:c"}));
    }

    void contextMenuOverAnItem()
    {
        ListFixture f;
        f.add(QStringLiteral("Ann"), QStringLiteral("ann"));
        f.add(QStringLiteral("Bob"), QStringLiteral("bob"));
        CUserListView& v = f.shownView();
        QTreeView* tree = v.treeView();
        f.select({0});
        // The point lies in the ID column of the second row, so the menu must work on either
        // column and not just on the name.
        const QPoint onBob = tree->visualRect(f.model().index(1, 1)).center();
        std::unique_ptr<QMenu> menu(v.contextMenuAt(tree, onBob));
        QVERIFY(menu);
        QCOMPARE(actionTexts(menu.get()), QStringList({"&Chat...", "&Stop Chatting...", "-", "Send S&ound",
                                                       "Set Chat C&olor...", "Send &File..."}));
        QMenu* sound = menu->actions().at(3)->menu();
        QVERIFY(sound);
        QCOMPARE(actionTexts(sound), QStringList({"&Default", "-", "&Note!", "&Hey!", "&Stop!", "&What?"}));
        // The item clicked becomes the selection, and the commands act on it.
        int position = -1;
        QCOMPARE(f.list().NextSelected(position)->GetId(), QStringLiteral("bob"));
        // The search goes on from Bob's row and finds nobody else. Together with the line before,
        // this shows that Ann, selected earlier, was replaced and not merely joined by Bob.
        QVERIFY(!f.list().NextSelected(position));
        actionWithId(menu.get(), Cmd::Chat)->trigger();
        // There is no connection with Bob, so the sound command ends in a message. The boxes are
        // compared in order: the question from the chat command comes first, then this one.
        actionWithId(menu.get(), Cmd::SoundHey)->trigger();
        QCOMPARE(f.boxes(), QStringList({"ask|Are you sure you want to chat with \"Bob\"?",
                                         "tell|You are not chatting with \"Bob\"!"}));

        // Below the last item there is no menu.
        QVERIFY(!v.contextMenuAt(tree, QPoint(10, tree->viewport()->height() - 2)));
    }

    void rightClickOpensTheMenu()
    {
        ListFixture f;
        f.add(QStringLiteral("Ann"), QStringLiteral("ann"));
        CUserListView& v = f.shownView();
        QWidget* viewport = v.treeView()->viewport();
        QStringList seen;
        auto closeMenu = [&seen] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                seen = actionTexts(menu);
                menu->close();
            }
        };
        // The menu holds up sendEvent() until it is closed, so nothing after that call could close
        // it. The timer fires inside the menu's own event loop, notes the texts and closes the
        // menu, which lets the test go on.
        QTimer poll;
        connect(&poll, &QTimer::timeout, &poll, closeMenu);
        poll.start(20);
        const QPoint onAnn = v.treeView()->visualRect(f.model().index(0, 0)).center();
        QContextMenuEvent onItem(QContextMenuEvent::Mouse, onAnn, viewport->mapToGlobal(onAnn));
        QApplication::sendEvent(viewport, &onItem);
        QCOMPARE(seen.value(0), QStringLiteral("&Chat..."));
        seen.clear();
        const QPoint below(10, viewport->height() - 2);
        QContextMenuEvent outside(QContextMenuEvent::Mouse, below, viewport->mapToGlobal(below));
        QApplication::sendEvent(viewport, &outside);
        // At one poll every 20 ms, a wait of 60 ms leaves time for about three polls, so a menu
        // opened by the second event would be noted in the list cleared above.
        QTest::qWait(60);
        QVERIFY(seen.isEmpty());
        QVERIFY(f.boxes().isEmpty());
    }

    void doubleClickChatsWithTheSelection()
    {
        ListFixture f;
        f.t.app.flags().directoryEnabled.store(1);
        f.add(QString(), QStringLiteral("ann"));
        CUserListView& v = f.shownView();
        QWidget* viewport = v.treeView()->viewport();
        // As the mouse does it: a click, then the double-click.
        auto doubleClick = [viewport](QPoint at) {
            QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
        };
        // Nothing selected, nothing under the mouse: nothing happens.
        doubleClick(QPoint(10, viewport->height() - 2));
        QVERIFY(f.boxes().isEmpty());
        QVERIFY(!f.list().HasSelection());
        // The click selects Ann and the double-click then acts on that selection. Cancel is queued
        // as the answer so that the attempt stops at the question. Exactly one box is expected, so
        // the plain click must not ask as well.
        f.t.ui.boxAnswers = {IDCANCEL};
        doubleClick(v.treeView()->visualRect(f.model().index(0, 0)).center());
        QCOMPARE(f.boxes(), QStringList({"ask|Are you sure you want to chat with \"\"?"}));
    }

    // The expected state is 3 for someone online, plus 2 when a chat is found or else 1 when a
    // request mark is set. A mark on an online person gives 4, and a private chat turns that into
    // 5. Only the step between 0..2 and 3..5 plays a sound: going from 5 to 2 says goodbye
    // although the chat goes on, and from 5 to 3 is silent.
    void refreshRule_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("online");
        QTest::addColumn<Chat>("chat");
        QTest::addColumn<bool>("soundsOn");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QStringList>("played");
        const QStringList none;
        const QStringList hello{QStringLiteral("Hello.wav")};
        const QStringList bye{QStringLiteral("Bye.wav")};
        QTest::newRow("comes online") << 0 << 0 << true << Chat::None << true << 3 << hello;
        QTest::newRow("comes online, sounds off") << 0 << 0 << true << Chat::None << false << 3 << none;
        QTest::newRow("goes offline") << 3 << 3 << false << Chat::None << true << 0 << bye;
        QTest::newRow("stays online") << 3 << 3 << true << Chat::None << true << 3 << none;
        // Here the record already carries the mark but the row still shows 0. The state stays 1,
        // yet the row must be brought up to date and announced.
        QTest::newRow("request mark, offline") << 1 << 0 << false << Chat::None << true << 1 << none;
        QTest::newRow("request mark, comes online") << 1 << 1 << true << Chat::None << true << 4 << hello;
        QTest::newRow("request mark, online") << 4 << 4 << true << Chat::None << true << 4 << none;
        QTest::newRow("group chat, offline") << 1 << 1 << false << Chat::Group << true << 2 << none;
        QTest::newRow("private chat, online") << 4 << 4 << true << Chat::Private << true << 5 << none;
        QTest::newRow("chat found by address") << 3 << 3 << true << Chat::GroupByAddress << true << 5 << none;
        QTest::newRow("chat ends, online") << 5 << 5 << true << Chat::None << true << 3 << none;
        QTest::newRow("chat ends, offline") << 2 << 2 << false << Chat::None << true << 0 << none;
        QTest::newRow("chatting, goes offline") << 5 << 5 << false << Chat::Group << true << 2 << bye;
    }
    void refreshRule()
    {
        QFETCH(int, state);
        QFETCH(int, shown);
        QFETCH(bool, online);
        QFETCH(Chat, chat);
        QFETCH(bool, soundsOn);
        QFETCH(int, expected);
        QFETCH(QStringList, played);
        ListFixture f;
        CChatter* ann = f.add(QStringLiteral("Ann"), QStringLiteral("Ann@Example.com"),
                              online ? QStringLiteral("127.0.0.9") : QString());
        // The state kept in the record and the image shown in the row are set separately, because
        // the table has a case in which they differ.
        ann->SetState(state);
        f.model().setImages({{0, shown}});
        f.t.app.flags().soundsOn.store(soundsOn);
        CChatSocket* connection = nullptr;
        switch (chat) {
        case Chat::Group:
            connection =
                StandInConnection(f.t.app.chat(), f.t.app.connections().GroupList(), QStringLiteral("ann@example.COM"));
            break;
        case Chat::Private:
            connection = StandInConnection(f.t.app.chat(), f.t.app.connections().PrivateList(),
                                           QStringLiteral("ANN@example.com"));
            break;
        case Chat::GroupByAddress:
            connection =
                StandInConnection(f.t.app.chat(), f.t.app.connections().GroupList(), QStringLiteral("127.0.0.9"));
            break;
        case Chat::None:
            break;
        }
        // The spy is created after the row's image is set up, so it counts only what the refresh
        // announces.
        QSignalSpy changed(&f.model(), &QAbstractItemModel::dataChanged);
        f.refresh();
        QCOMPARE(ann->GetState(), expected);
        QCOMPARE(f.model().image(0), expected);
        QCOMPARE(f.t.sound.played, played);
        // The announcement depends on the image shown, not on the refresh having run: 3 staying 3
        // gives no signal, 0 becoming 3 gives one.
        QCOMPARE(changed.size(), expected == shown ? 0 : 1);
        if (connection) connection->Destroy();
    }

    // IDs must match in full, ignoring case by Unicode rules and not just for ASCII. The Kelvin
    // sign folds to a plain k, and U+10400 and U+10428 are a case pair stored as two UTF-16 units
    // each, so folding unit by unit would miss it. In the last row the person has no address, and
    // that empty text matches the empty peer ID.
    void refreshFindsChatsAsTheLookupsDo_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("peerId");
        QTest::addColumn<bool>("chatting");
        QTest::newRow("ascii") << QStringLiteral("Ann@Example.com") << QStringLiteral("aNN@eXAMPLE.COM") << true;
        QTest::newRow("other ID") << QStringLiteral("ann@example.com") << QStringLiteral("ann@example.co") << false;
        QTest::newRow("latin") << QStringLiteral("Zo\u00EB@example.com") << QStringLiteral("ZO\u00CB@EXAMPLE.COM")
                               << true;
        QTest::newRow("kelvin sign") << QStringLiteral("kim") << QStringLiteral("\u212Aim") << true;
        QTest::newRow("outside the basic plane")
            << QString::fromUcs4(U"\U00010400x") << QString::fromUcs4(U"\U00010428X") << true;
        QTest::newRow("empty address, empty peer ID") << QStringLiteral("ann") << QString() << true;
    }
    void refreshFindsChatsAsTheLookupsDo()
    {
        QFETCH(QString, id);
        QFETCH(QString, peerId);
        QFETCH(bool, chatting);
        ListFixture f;
        CChatter* person = f.add(QStringLiteral("P"), id);
        CChatSocket* c = StandInConnection(f.t.app.chat(), f.t.app.connections().GroupList(), peerId);
        // The person's own lookup is checked first, then the refresh must reach the same answer: 2
        // for an offline person in a chat, 0 without one. A change to how either compares IDs has
        // to keep both in step.
        QCOMPARE(person->GetGroupConnection(f.t.app.connections()) != nullptr, chatting);
        f.refresh();
        QCOMPARE(person->GetState(), chatting ? 2 : 0);
        c->Destroy();
    }

    void onlyChangedRowsAreAnnounced()
    {
        ListFixture f;
        for (int i = 0; i < 6; ++i) f.add(QStringLiteral("P%1").arg(i), QStringLiteral("p%1").arg(i));
        // Rows 1, 2 and 4 get an address and so come online. Neighbouring changes are joined into
        // one range and row 3, unchanged, splits them, which gives 1 to 2 and 4 to 4.
        f.doc->at(1)->SetAddress(QStringLiteral("127.0.0.9"));
        f.doc->at(2)->SetAddress(QStringLiteral("127.0.0.10"));
        f.doc->at(4)->SetAddress(QStringLiteral("127.0.0.11"));
        QSignalSpy changed(&f.model(), &QAbstractItemModel::dataChanged);
        f.refresh();
        QList<QPair<int, int>> ranges;
        for (const QList<QVariant>& args : changed) {
            ranges << qMakePair(args[0].toModelIndex().row(), args[1].toModelIndex().row());
        }
        QCOMPARE(ranges, (QList<QPair<int, int>>{{1, 2}, {4, 4}}));
        // Three people came online at once: one greeting.
        QCOMPARE(f.t.sound.played, QStringList{QStringLiteral("Hello.wav")});
        // With the states settled, another refresh must stay silent, or the views would repaint
        // for nothing at each one.
        changed.clear();
        f.refresh();
        QCOMPARE(changed.size(), 0);
    }

    void editPersonGreetsAnOnlinePersonAgain()
    {
        ListFixture f;
        CChatter* ann = f.add(QStringLiteral("Ann"), QStringLiteral("ann"), QStringLiteral("127.0.0.9"));
        f.add(QStringLiteral("Bob"), QStringLiteral("bob"));
        f.refresh();
        QCOMPARE(f.t.sound.played, QStringList{QStringLiteral("Hello.wav")});
        f.doc->SetModifiedFlag(false);
        // Requests still waiting are dropped first, so the count of 2 after the edit is what the
        // edit itself queued, one for each person.
        f.t.app.directory().queue().RemoveDirectoryRequests('?');
        f.select({0});
        // Just one answer is queued. The first edit uses it up, and the second one finds none,
        // which serves as Cancel.
        f.t.ui.personAnswers.push_back(ContactsUi::PersonEntry{QStringLiteral("ann2"), QStringLiteral("Annie"), 255});
        QSignalSpy changed(&f.model(), &QAbstractItemModel::dataChanged);
        f.list().OnEditPerson();
        QCOMPARE(f.t.ui.personCalls.size(), 1);
        QCOMPARE(f.t.ui.personCalls[0].person, ann);
        QVERIFY(f.doc->IsModified());
        // The edit puts the row back to 0 even though Ann was shown as 3. The next refresh
        // therefore sees her come online and greets her a second time, without a new address being
        // set here.
        QCOMPARE(f.model().image(0), 0);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(f.model().data(f.model().index(0, 1)).toString(), QStringLiteral("ann2"));
        // Every member is queried again.
        QCOMPARE(f.t.app.directory().queue().count(), 2);
        f.refresh();
        QCOMPARE(f.t.sound.played, QStringList({"Hello.wav", "Hello.wav"}));
        QCOMPARE(ann->GetState(), 3);

        // Cancelled: nothing changes.
        f.doc->SetModifiedFlag(false);
        f.list().OnEditPerson();
        QVERIFY(!f.doc->IsModified());
        // A cancelled edit must not reset the image, or the next refresh would play another
        // greeting.
        QCOMPARE(f.model().image(0), 3);
    }
};

// The test class is defined in this source file, so its moc output has to be included here, after
// the class. QTEST_MAIN supplies the application object that the widgets need.
QTEST_MAIN(UserListViewTest)
#include "test_user_list_view.moc"
