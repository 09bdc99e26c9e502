#include "ChatFakes.h"

#include "chat/ChatEngine.h"
#include "chat/ChatSocket.h"

#include <QTimer>

RecordingChatView::~RecordingChatView()
{
    if (engine) engine->ViewDestroyed(this);
}

bool RecordingChatView::CloseFrame()
{
    ++closeCount;
    if (!closesFrame || frameClosed) return false;
    frameClosed = true;
    if (CChatSocket* c = connection) {
        connection = nullptr;
        c->Close();
        c->Destroy();
    }
    return true;
}

bool RecordingChatView::keepAfterPeerLeft(const QString& line)
{
    if (!closesFrame || frameClosed) return false;
    // Logged as a window's view logs it, while the connection's log is there.
    if (engine) {
        engine->AddLine(this, QString(), line, 0);
    } else {
        AddLine(QString(), line, 0);
    }
    peerLeft = true;
    connection = nullptr;
    return true;
}

void RecordingChatView::AddLine(const QString& name, const QString& text, unsigned colour)
{
    std::lock_guard g(mutex);
    recorded << Line{name, text, colour};
}

QList<RecordingChatView::Line> RecordingChatView::lines() const
{
    std::lock_guard g(mutex);
    return recorded;
}

void ScriptedDialogLink::waitForEnd()
{
    if (gone) return;
    QEventLoop wait;
    loop = &wait;
    QTimer::singleShot(10'000, &wait, &QEventLoop::quit);
    wait.exec();
    loop = nullptr;
}

int ScriptedChatUi::runChatRequestDialog(CChatRequest& request, ContactBook* contacts)
{
    chatRequests << SeenRequest{request.GetId(), request.GetNickName(), request.GetAddress(),
                                CanAddRequesterToList(request, contacts), request.security()};
    ResetChatRequestAnswer(request);
    // On the heap: the request keeps a pointer to it until it is answered.
    auto link = std::make_unique<ScriptedDialogLink>();
    request.SetDialog(link.get());
    if (onChatRequest) onChatRequest(request);
    if (requestWaitsForEnd) link->waitForEnd();
    if (link->gone) return 3;
    request.SetDialog(nullptr);
    const RequestAnswer a = TakeAnswer(requestAnswers, RequestAnswer{ChatRequestAnswer::No, false});
    return RecordChatRequestAnswer(request, a.answer, a.addToList && CanAddRequesterToList(request, contacts),
                                   contacts);
}

ChatViewApi* ScriptedChatUi::createPrivateChatWindow(const QString& title, const QRect& geometry)
{
    auto view = std::make_unique<RecordingChatView>(engine);
    view->closesFrame = true;
    RecordingChatView* raw = view.get();
    privateWindows.push_back(PrivateWindow{title, geometry, std::move(view)});
    return raw;
}

RecordingChatView* ScriptedChatUi::privateView(const QString& title) const
{
    for (const PrivateWindow& w : privateWindows) {
        if (w.title == title) return w.view.get();
    }
    return nullptr;
}

int ScriptedChatUi::askKeyChange(const QString& id, const QString& knownFingerprint, const QString& newFingerprint)
{
    keyChanges << KeyChange{id, knownFingerprint, newFingerprint};
    return TakeAnswer(keyChangeAnswers, 2);
}

const FakeContactBook::Person* FakeContactBook::find(const ByteText& key) const
{
    for (const Person& p : people) {
        if (p.id.equalsIgnoringCase(key)) return &p;
    }
    return nullptr;
}

unsigned FakeContactBook::ContactColour(const ByteText& key) const
{
    const Person* p = find(key);
    return p ? p->colour : 0;
}

bool FakeContactBook::HoldsContact(const ByteText& key) const { return find(key) != nullptr; }

void FakeContactBook::AddContactFromChat(const ByteText& id, const ByteText& name, unsigned colour)
{
    people << Person{id, name, colour};
}

int ScriptedChatUi::askPlainForKnownKey(const QString& id)
{
    plainQuestions << id;
    return TakeAnswer(plainAnswers, 2);
}

int ScriptedChatUi::askGroupRelay(const QString& host, const QString& member)
{
    relayQuestions << QStringList{host, member};
    return TakeAnswer(relayAnswers, 2);
}
