#pragma once

#include "alerts/AlertsUi.h"
#include "app/KibbitApp.h"
#include "base/platform/Services.h"
#include "base/settings/SettingsStore.h"
#include "base/ui/AppUi.h"
#include "chat/ChatRequestAnswer.h"
#include "chat/ChatUi.h"
#include "chat/ChatViewApi.h"
#include "contacts/ContactsUi.h"
#include "directory/DirectorySocket.h"
#include "filetransfer/FileSocket.h"
#include "filetransfer/FileTransferUi.h"
#include "prefs/PrefsUi.h"

#include <QFile>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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

// A user interface that answers from a script and remembers what it was asked.
class ScriptedUi : public AppUi,
                   public ChatUi,
                   public ContactsUi,
                   public PrefsUi,
                   public AlertsUi,
                   public FileTransferUi
{
public:
    struct Box {
        QString text, caption;
        unsigned type;
    };

    int messageBox(QObject* owner, const QString& text, const QString& caption, unsigned type) override;
    bool createMainWindow() override;
    void closeMainWindowForExit() override;
    void raiseMainWindow() override { ++mainWindowRaises; }
    int mainWindowRaises = 0;
    void showStatusText(const QString& text) override { statusTexts << text; }
    bool runIdentityDialog(UserIdentity::Values& identity) override;

    // Answers for the next boxes, in order; a box with no scripted answer gets
    // the answer of a dismissed box.
    std::deque<int> boxAnswers;
    QList<Box> boxes;
    QStringList statusTexts;
    // Called for every box before it is answered (e.g. to act "inside" it).
    std::function<void(const Box&)> onBox;

    // The identity dialog: nullopt-like when no answer is scripted (Escape).
    bool identityAnswer = false;
    UserIdentity::Values identityToEnter;
    int identityDialogs = 0;

    // The colour chooser: answers in order (nullopt: cancelled); none left:
    // cancelled. colourRequests holds the colour each chooser opened on.
    std::optional<unsigned> chooseColour(QObject* owner, unsigned initial) override;
    std::deque<std::optional<unsigned>> colourAnswers;
    QList<unsigned> colourRequests;

    std::function<bool()> onCreateMainWindow;
    int mainWindowsCreated = 0;
    int exitCloses = 0;

    // The list file dialogs: the next answers in order (empty: cancelled); with
    // none left, cancelled. Records where each dialog started.
    QString getOpenListPath(QObject* owner, const QString& start) override;
    QString getSaveListPath(QObject* owner, const QString& suggested) override;
    std::deque<QString> openPathAnswers;
    std::deque<QString> savePathAnswers;
    QStringList openPathStarts;
    QStringList savePathSuggestions;

    // The person dialog: the next answers in order (nullopt: cancelled); with
    // none left, cancelled. In Edit mode an answer is written into the person,
    // as the dialog does.
    bool runPersonDialog(QObject* owner, PersonMode mode, CChatter* person, PersonEntry& entry) override;
    struct PersonCall {
        PersonMode mode;
        CChatter* person;
    };
    std::deque<std::optional<PersonEntry>> personAnswers;
    QList<PersonCall> personCalls;
    // createMainWindow registers groupView with the engine as the group chat
    // view when set.
    bool withGroupChatView = false;
    ChatEngine* engine = nullptr;
    RecordingChatView groupView;
    // What windows a derived script makes are made with (set by TestApp).
    const WindowServices* services = nullptr;

    // ---- chat sessions
    int runChatRequestDialog(CChatRequest& request, ContactBook* contacts) override;
    void restoreMainWindow() override { ++mainWindowRestores; }
    QRect mainWindowGeometry() const override { return mainWindowRect; }
    ChatViewApi* createPrivateChatWindow(const QString& title, const QRect& geometry) override;
    // The key-change warning: answers in order (1 accept, 2 end); none left: end.
    int askKeyChange(const QString& id, const QString& knownFingerprint, const QString& newFingerprint) override;
    struct KeyChange {
        QString id, known, seen;
    };
    std::deque<int> keyChangeAnswers;
    void showSecurityBox(QWidget*, const QString& text, const QString& caption) override
    {
        securityBoxes << Box{text, caption, 0};
    }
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

    // ---- file transfer
    // The file dialog of Send File: the next answers in order (empty:
    // cancelled); with none left, cancelled.
    QString getSendFilePath(QObject* owner) override;
    std::deque<QString> sendFileAnswers;
    int sendFileDialogs = 0;

    // ---- alerts
    // The Send Alert dialog: the next answers in order (nullopt: cancelled;
    // an answer sets choice, sendToAll and text); with none left, cancelled.
    // sendAlertCalls holds what each dialog was opened with.
    bool runSendAlertDialog(QObject* owner, SendAlertEntry& entry) override;
    std::deque<std::optional<SendAlertEntry>> sendAlertAnswers;
    QList<SendAlertEntry> sendAlertCalls;
    // The Alert! windows: each stays open until the test closes it.
    bool showAlertDialog(const AlertDisplay& alert, std::function<void()> closed) override;
    struct AlertWindow {
        AlertDisplay alert;
        std::function<void()> close;
        bool open = true;
    };
    std::vector<AlertWindow> alertWindows;
    // Closes the window (as its close box does).
    void closeAlertWindow(size_t index);

    // ---- file transfer
    // Save As: the next answers in order (empty: cancelled); with none left,
    // cancelled. Records the names it suggested.
    QString getSaveFilePath(const QString& suggestedName) override;
    std::deque<QString> saveFileAnswers;
    QStringList saveFileSuggestions;

    // "File Request!": answers 1 (Yes) or 2 (No) in order; with none left, No.
    int runFileRequestDialog(FileOffer& offer) override;
    std::deque<int> fileRequestAnswers;
    struct SeenOffer {
        QString id, fileName;
        qint64 size;
        QString security;  // what the dialog said of it, in words
    };
    QList<SeenOffer> fileRequests;
    // Runs "inside" the dialog, before it is answered.
    std::function<void(FileOffer&)> onFileRequest;
    // Keeps the dialog open (a nested event loop, at most 10 s) until its
    // connection goes, which ends it with 3.
    bool fileRequestWaitsForEnd = false;

    // The progress windows made, in order; each records what it was shown.
    struct ProgressWindow : FileProgressView {
        void SetProgress(int percent) override { percents << percent; }
        void SetNote(const QString& note) override { notes << note; }
        void Release() override { released = true; }
        bool sending = false;
        QString fileName, peer;
        QPointer<CFileSocket> connection;
        QList<int> percents;
        QStringList notes;
        bool released = false;
    };
    FileProgressView* createFileProgressWindow(CFileSocket& connection, bool sending) override;
    std::vector<std::unique_ptr<ProgressWindow>> progressWindows;
};

// Remembers which sounds were asked for.
class RecordingSoundPlayer : public SoundPlayer
{
public:
    void play(const QString& path) override;
    void playDefault() override { played << QStringLiteral("<default>"); }
    void beep() override { played << QStringLiteral("<beep>"); }
    // File names (without folder) of the sounds played, "<default>" and "<beep>".
    QStringList played;
};

class FakeKeyboard : public KeyboardState
{
public:
    bool shiftDown() const override { return shift; }
    bool scrollLockOn() const override { return scrollLock; }
    bool shift = false;
    bool scrollLock = false;
};

// Worker threads read it while the test moves it on, hence the atomic.
class FakeClock : public Clock
{
public:
    std::time_t now() const override { return seconds.load(); }
    QDateTime localNow() const override { return local; }
    std::atomic<std::time_t> seconds{1'700'000'000};
    QDateTime local = QDateTime(QDate(2026, 12, 22), QTime(14, 5, 9));
};

// An application object on a private settings file and data folder, with the
// scripted services installed. Construct one per test function.
class TestApp
{
public:
    // ui: a user interface of the test's own instead of the fixture's script.
    explicit TestApp(ScriptedUi* ui = nullptr);
    ~TestApp();

    QTemporaryDir dir;
    // The keyring service of this fixture's store, to reopen it as a next run would.
    QString keyringService;
    ScriptedUi ui;
    RecordingSoundPlayer sound;
    FakeKeyboard keyboard;
    FakeClock clock;
    CKibbitApp app;
    SettingsStore& settings() { return app.settings(); }
    QString settingsFile() const;
    const WindowServices& windows() const { return app.windowServices(); }
    // Runs start-up with the options given (default: bound to a loopback
    // address of this process alone).
    bool start(CKibbitApp::Options options = defaultOptions());
    static CKibbitApp::Options defaultOptions();

private:
    ScriptedUi* m_custom = nullptr;
};

// The whole content of a file; empty when it cannot be read.
QByteArray FileBytes(const QString& path);

// A keyring service name private to one test run.
QString TestKeyringService();
