#pragma once

// What the contact list's tests share: a list pane over a document, people
// added to it, the selection, the boxes asked, and connections that stand in
// a chat list for a peer without any socket.
#include "TestSupport.h"

#include "base/files/Folders.h"
#include "base/settings/SettingsKeys.h"
#include "base/ui/MessageBox.h"
#include "chat/ChatSocket.h"
#include "chat/PeerInfo.h"
#include "contacts/Chatter.h"
#include "contacts/ContactKeys.h"
#include "contacts/KibbitDoc.h"
#include "contacts/widgets/ContactListModel.h"
#include "contacts/widgets/UserList.h"
#include "contacts/widgets/UserListView.h"

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QTest>

#include <memory>

// A connection of the engine in list (its GroupList or PrivateList) whose
// peer has the ID and address given, shown in view when one is given. It has
// no socket.
inline CChatSocket* StandInConnection(ChatEngine& engine, LockedObjectList<CChatSocket>& list, const QString& id,
                                      const QString& address = QString(), ChatViewApi* view = nullptr)
{
    auto* c = new CChatSocket(engine);
    c->SetPeer(new CPeerInfo(id, QStringLiteral("nick"), address, QStringLiteral("18234")));
    list.append(c);
    if (view) {
        c->SetView(view);
        view->SetConnection(c);
    }
    return c;
}

// The boxes asked so far as "ask|text" (OK and Cancel) or "tell|text" (OK),
// with the caption in front when it is not "Parlino".
inline QStringList BoxTexts(const ScriptedUi& ui)
{
    QStringList out;
    for (const ScriptedUi::Box& b : ui.boxes) {
        QString kind = (b.type & Mb::ButtonsMask) == Mb::OkCancel ? QStringLiteral("ask") : QStringLiteral("tell");
        if (b.caption != QLatin1String("Parlino")) kind = b.caption + QLatin1Char(' ') + kind;
        out << kind + QLatin1Char('|') + b.text;
    }
    return out;
}

// A contact list pane over a document. Started: a running application
// bound to appAddress, over its own document; otherwise a bare application
// object (settings, services) and a document of the fixture's own.
struct ListFixture {
    explicit ListFixture(bool started = false, const char* appAddress = nullptr)
    {
        // The program's own sounds, so Hello.wav and Bye.wav play by name.
        AppFolders::overrideProgramFolder(qEnvironmentVariable("PARLINO_BIN_DIR"));
        t.ui.withGroupChatView = true;
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.com"));
        t.settings().writeText(Keys::NickName, QStringLiteral("Me"));
        t.settings().writeInt(Keys::loggingOn, 0);
        // The list is saved when it is told to: the commands' modified flag shows.
        t.settings().writeInt(Keys::autoSaveList, 0);
        if (started) {
            CKibbitApp::Options options;
            options.listenAddress = QHostAddress(QString::fromLatin1(appAddress));
            ok = t.start(options);
            doc = t.app.document();
        } else {
            ownDoc = std::make_unique<CKibbitDoc>(CKibbitDoc::Context{t.ui, t.settings(), &t.app.directory().queue()});
            doc = ownDoc.get();
        }
    }
    ~ListFixture()
    {
        pane.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppFolders::overrideProgramFolder(QString());
    }

    // "id|name" of each mailed request the list started.
    QStringList mailRequests;

    // The pane, created on first use (so a test can prepare settings first).
    CUserListView& view()
    {
        if (!pane) {
            pane = std::make_unique<CUserListView>(ContactListContext{doc, t.app.chat(), t.app.flags(),
                                                                      t.app.identity(), t.app.localAddress(),
                                                                      t.app.sounds(), t.ui, t.settings(),
                                                                      [this](const QString& id, const QString& name) {
                                                                          mailRequests << id + QLatin1Char('|') + name;
                                                                          return true;
                                                                      },
                                                                      t.app.windowServices().files});
        }
        return *pane;
    }
    // The pane shown on screen (offscreen platform), for mouse and menu tests.
    CUserListView& shownView()
    {
        CUserListView& v = view();
        v.resize(400, 300);
        v.show();
        if (!QTest::qWaitForWindowExposed(&v)) qWarning("the contact list pane was not exposed");
        return v;
    }
    CUserList& list() { return *view().userList(); }
    ContactListModel& model() { return *list().model(); }

    CChatter* add(const QString& name, const QString& id, const QString& address = QString(), int port = 0)
    {
        view();
        CChatter* c = doc->AddContact(id, name, 0);
        c->SetAddress(address);
        c->SetPort(port);
        return c;
    }
    void select(std::initializer_list<int> rows)
    {
        QItemSelectionModel* s = list().selectionModel();
        s->clearSelection();
        for (int row : rows) {
            s->select(model().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    void hint(const DocumentUpdate& update) { doc->UpdateAllViews(nullptr, update); }
    void hint(Hint hint) { doc->UpdateAllViews(nullptr, hint); }
    void refresh() { hint(Hint::Refresh); }
    QStringList boxes() const { return BoxTexts(t.ui); }

    TestApp t;
    bool ok = true;
    std::unique_ptr<CKibbitDoc> ownDoc;
    CKibbitDoc* doc = nullptr;
    std::unique_ptr<CUserListView> pane;
};
