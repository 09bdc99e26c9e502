#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <optional>

class PromptQueue;
class QObject;

// What the notices need of the user interface: a modal message box (owner
// null: the main window) that returns the answer (BoxResult); type combines
// Mb buttons and icon. The default answers as a dismissed box would.
class MessageBoxUi
{
public:
    virtual ~MessageBoxUi() = default;
    virtual int messageBox(QObject* owner, const QString& text, const QString& caption, unsigned type);
};

// The answer of a box that is never shown: as if the user had dismissed it.
int DismissedBoxAnswer(unsigned type);

// Message boxes and the colour chooser, which several subsystems use.
class CommonDialogsUi : public virtual MessageBoxUi
{
public:
    // The colour chooser, opened on initial (0x00BBGGRR, 255 is pure red): the
    // chosen colour, or nothing when the user cancelled.
    virtual std::optional<unsigned> chooseColour(QObject* /*owner*/, unsigned /*initial*/) { return std::nullopt; }
};

// Where a notice comes from, for its share of the prompt queue: the owner
// (null: it outlives whoever caused it), the peer's address (empty: the
// program's or the user's own doing) and, for what a stranger may send again
// and again, a fold key and the text of the one notice that stands for count
// more of them.
struct NoticeOrigin {
    QObject* owner = nullptr;
    QString source;
    QString foldKey;
    std::function<QString(int count)> foldedText;
};

// The one way notices reach the user. Under Do Not Disturb a notice is a red
// "Alert:" line in the group chat view instead, answered as OK without
// asking.
//
// - ShowNotice: the box at once, for what the user is doing now. From a
//   worker thread the box waits its turn in the prompt queue while the worker
//   waits; once shutdown has begun a worker's notice is answered at once.
// - PostNotice: for what a peer causes, on the UI thread: the box waits its
//   turn in the prompt queue and then runs `then` with the answer (at once,
//   with IDOK, under Do Not Disturb). False when the queue has no place for
//   it (see PromptQueue): nothing is shown and the caller treats the peer as
//   misbehaving.
class NoticeService
{
public:
    NoticeService(MessageBoxUi& ui, PromptQueue& prompts, const std::atomic<int>& doNotDisturb);
    NoticeService(const NoticeService&) = delete;
    NoticeService& operator=(const NoticeService&) = delete;

    // Where the Do Not Disturb lines go (the group chat view): adds one line
    // (speaker, text, colour 0x00BBGGRR) from any thread. Unset: nowhere.
    using AddLine = std::function<void(const QString& speaker, const QString& text, unsigned colour)>;
    void setDoNotDisturbLines(AddLine addLine);
    // Shutdown has begun: workers' notices are answered without being shown.
    void setExiting() { m_exiting = true; }
    bool exiting() const { return m_exiting; }

    int ShowNotice(QObject* owner, const QString& text, const QString& caption, unsigned type);
    bool PostNotice(const NoticeOrigin& origin, const QString& text, const QString& caption, unsigned type,
                    std::function<void(int)> then = {});
    bool PostNotice(QObject* owner, const QString& text, const QString& caption, unsigned type,
                    std::function<void(int)> then = {})
    {
        return PostNotice(NoticeOrigin{owner, {}, {}, {}}, text, caption, type, std::move(then));
    }
    // A box without owner, caption "Parlino" and an OK button.
    void ShowResourceMessage(const QString& text);

    MessageBoxUi& ui() const { return m_ui; }
    PromptQueue& prompts() const { return m_prompts; }

private:
    bool divertForDoNotDisturb(const QString& text);
    int showFromWorker(QObject* owner, const QString& text, const QString& caption, unsigned type);

    MessageBoxUi& m_ui;
    PromptQueue& m_prompts;
    const std::atomic<int>& m_doNotDisturb;
    AddLine m_doNotDisturbLines;
    std::atomic<bool> m_exiting{false};
};
