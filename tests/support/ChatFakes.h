#pragma once

// Fakes of the interfaces the chat layer declares: its user interface, a chat
// view and the contact list as the engine sees it.
#include "Fakes.h"
#include "chat/ChatRequestAnswer.h"
#include "chat/ChatUi.h"
#include "chat/ChatViewApi.h"
#include "chat/ContactBook.h"
#include "chat/PeerInfo.h"

#include <QEventLoop>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ChatEngine;

// A chat view that records its lines (from any thread) and its notes.
class RecordingChatView : public ChatViewApi
{
public:
    struct Line {
        QString name, text;
        unsigned colour;
    };
    // engine: told when the view goes (its connections forget it); null: none.
    explicit RecordingChatView(ChatEngine* engine = nullptr)
        : engine(engine)
    {
    }
    ~RecordingChatView() override;
    void AddLine(const QString& name, const QString& text, unsigned colour) override;
    void FocusEntry() override { ++focusCount; }
    // With closesFrame set it acts as a private window's view: its window
    // closes, which ends (closes and destroys) its connection.
    bool CloseFrame() override;
    // With closesFrame set (a private window's view): the window stays, with
    // the line, without its connection and log; peerLeft records it.
    bool keepAfterPeerLeft(const QString& line) override;
    CChatSocket* GetConnection() const override { return connection; }
    void SetConnection(CChatSocket* c) override { connection = c; }
    void addNote(const QString& text, unsigned) override { notes << text; }

    QList<Line> lines() const;
    mutable std::mutex mutex;
    QList<Line> recorded;
    QStringList notes;
    CChatSocket* connection = nullptr;
    ChatEngine* engine = nullptr;
    int focusCount = 0;
    int closeCount = 0;
    bool closesFrame = false;
    bool frameClosed = false;
    bool peerLeft = false;
};

// Stands in for a peer's question dialog while a scripted one "runs": told
// when its request goes, which ends the dialog.
struct ScriptedDialogLink : RequestDialogLink {
    bool gone = false;
    QEventLoop* loop = nullptr;
    void requestDestroyed() override
    {
        gone = true;
        if (loop) loop->quit();
    }
    // Keeps the dialog open (a nested event loop, at most 10 s) until its
    // request goes.
    void waitForEnd();
};

// The chat sessions' dialogs and windows, answering from a script.
class ScriptedChatUi : public ChatUi
{
public:
    using Box = ScriptedBox;

    int runChatRequestDialog(CChatRequest& request, ContactBook* contacts) override;
    void restoreMainWindow() override { ++mainWindowRestores; }
    QRect mainWindowGeometry() const override { return mainWindowRect; }
    ChatViewApi* createPrivateChatWindow(const QString& title, const QRect& geometry) override;
    // The key-change warning: answers in order (1 accept, 2 end); none left: end.
    int askKeyChange(const QString& id, const QString& knownFingerprint, const QString& newFingerprint) override;
    void showSecurityBox(QWidget*, const QString& text, const QString& caption) override
    {
        securityBoxes << Box{text, caption, 0};
    }

    // The engine the private windows' views tell when they go.
    ChatEngine* engine = nullptr;

    struct KeyChange {
        QString id, known, seen;
    };
    std::deque<int> keyChangeAnswers;
    QList<Box> securityBoxes;
    QList<KeyChange> keyChanges;
    // "Continue Unencrypted" for a peer whose key is known: answers in order
    // (1 continue, 2 end); none left: end. The IDs asked about.
    int askPlainForKnownKey(const QString& id) override;
    std::deque<int> plainAnswers;
    QStringList plainQuestions;
    // A group member's lines to members without encryption: answers in order
    // (1 pass on, 2 not); none left: not. Host and member of each question.
    int askGroupRelay(const QString& host, const QString& member) override;
    std::deque<int> relayAnswers;
    QList<QStringList> relayQuestions;

    // Answers for the next chat request dialogs, in order; a dialog with no
    // scripted answer is left with Escape ("No").
    struct RequestAnswer {
        ChatRequestAnswer answer;
        bool addToList = false;
    };
    std::deque<RequestAnswer> requestAnswers;
    // Runs "inside" the dialog, before it is answered.
    std::function<void(CChatRequest&)> onChatRequest;
    // Keeps the dialog open (a nested event loop, at most 10 s) until its
    // request is destroyed, which ends it with 3.
    bool requestWaitsForEnd = false;
    struct SeenRequest {
        QString id, nickName, address;
        bool addToListOffered;
        QString security;  // what the dialog said of it, in words
    };
    QList<SeenRequest> chatRequests;

    QRect mainWindowRect;
    int mainWindowRestores = 0;
    struct PrivateWindow {
        QString title;
        QRect geometry;
        std::unique_ptr<RecordingChatView> view;
    };
    std::vector<PrivateWindow> privateWindows;
    // The view of the private window titled so, or null.
    RecordingChatView* privateView(const QString& title) const;
};

// The open contact list as the chat engine sees it: the people in it, found
// by their IDs without regard to case, as the list finds them.
class FakeContactBook : public ContactBook
{
public:
    struct Person {
        ByteText id, name;
        unsigned colour = 0;
    };
    unsigned ContactColour(const ByteText& key) const override;
    bool HoldsContact(const ByteText& key) const override;
    void AddContactFromChat(const ByteText& id, const ByteText& name, unsigned colour) override;
    const Person* find(const ByteText& key) const;

    QList<Person> people;
};
