#pragma once

#include "base/threads/ThreadSafety.h"
#include "chat/ChatViewApi.h"
#include "windows/ChatPanes.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <mutex>
#include <vector>

class SplitBarTracker;
struct DocumentUpdate;
struct WindowServices;

// A chat window's view: the transcript above the entry pane, with a bar
// between them that the user drags. The group chat view in the main window
// is one; each private window holds a CPrivateKibbitView.
//
// Every line of the conversation comes through AddLine (the chat engine has
// logged it by then), which shows it in the line's colour, following the end of
// the transcript unless the user keeps it still (Scroll Lock, or scrolled up).
// Lines that arrive in one turn of the event loop (a burst from the network)
// reach the transcript together, in one edit at the end of that turn, so the
// text is laid out and scrolled once for all of them; at most TurnChars
// characters or TurnRows rows a turn, the rest in the turns after.
class CChatView : public QWidget, public ChatViewApi
{
    Q_OBJECT
public:
    static constexpr float DefaultSplit = 0.9f;
    static constexpr float MinSplit = 0.05f;
    static constexpr float MaxSplit = 0.95f;
    static constexpr int BarHeight = 6;
    // Shown in one turn of the event loop at most (and at least one line):
    // a few milliseconds of layout.
    static constexpr qsizetype TurnChars = 32 * 1024;
    static constexpr qsizetype TurnRows = 500;

    explicit CChatView(const WindowServices& services, QWidget* parent = nullptr);
    ~CChatView() override;

    // A line the user typed: shown under the NickName setting in the chat
    // colour (the palette's text colour while that is the default grey),
    // then sent on the connection. Empty text does nothing.
    virtual void SendText(const QString& text);
    // From any thread. On the UI thread the line is shown when control is
    // back in the event loop; lines from other threads are shown there too,
    // after every line added before them.
    void AddLine(const QString& name, const QString& text, unsigned colour) override;
    // Lines of an earlier conversation, shown dimmed before the first line of
    // this one and never logged; nothing once this one has a line.
    void showEarlierLines(const QStringList& lines);
    CChatSocket* GetConnection() const override { return m_connection; }
    void SetConnection(CChatSocket* connection) override { m_connection = connection; }
    // Closes the window this view was given (setFrame), ending its connection
    // without QUIT; false for a view without one (the group chat view).
    bool CloseFrame() override;
    // A view of a window of its own keeps it: the line at the end, no
    // connection and no log any more, the entry pane disabled.
    bool keepAfterPeerLeft(const QString& line) override;
    // The peer left and the window was kept.
    bool peerLeft() const { return m_peerLeft; }
    void FocusEntry() override;
    void addNote(const QString& text, unsigned colour) override;

    // The transcript's share of the height between the panes.
    float split() const { return m_split; }
    // The split for the bar dropped at y in a view of that height, within
    // MinSplit and MaxSplit.
    static float splitForDrop(int y, int height);
    CChatLogView* transcript() const { return m_transcript; }
    CChatEditView* entry() const { return m_entry; }
    // The top-level window that CloseFrame closes.
    void setFrame(QWidget* frame) { m_frame = frame; }
    const WindowServices& services() const { return m_services; }

protected:
    // Places the panes for the current size and split; d is the bar's middle.
    virtual void layoutPanes(int d);
    // The chat is over and the window stays: nothing more can be sent.
    virtual void disableInput();
    int barMiddle() const;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Line {
        QString name, text;
        unsigned colour;
    };
    void relayout();
    void onDocumentUpdated(QObject* sender, const DocumentUpdate& update);
    void refreshFonts();
    // Lines from other threads, logged and put in line for the transcript.
    void takeQueuedLines();
    // Composes the line (name, colon, tab, text), logs it and puts it in line.
    void composeLine(const QString& name, const QString& text, unsigned colour);
    // Puts a line in line for the transcript, within the transcript's bounds.
    void queueForShowing(ChatLine line);
    void postShowing();
    // Shows lines waiting for the end of the turn, as many as one turn takes.
    void showPendingLines();
    // Forgets the connection, then closes and ends it (no QUIT).
    void releaseConnection();

    const WindowServices& m_services;
    float m_split = DefaultSplit;
    CChatLogView* m_transcript;
    CChatEditView* m_entry;
    SplitBarTracker* m_bar;
    CChatSocket* m_connection = nullptr;
    bool m_peerLeft = false;
    QPointer<QWidget> m_frame;
    // The user leaves the transcript at its end (or it has no scrolling yet).
    bool m_atEnd = true;
    // Held while a line from another thread is queued or taken.
    Mutex m_lineLock;
    std::deque<Line> m_queued GUARDED_BY(m_lineLock);  // from other threads
    // A line of this conversation came (it may not be shown yet).
    bool m_hasLines = false;
    // Composed lines waiting for the end of the turn (UI thread only).
    std::deque<ChatLine> m_pending;
    qsizetype m_pendingChars = 0;
    bool m_showingPosted = false;
    // The transcript holds a line, or will once the waiting ones are shown.
};

// The colour that shows between panes and around them.
QColor WorkspaceColour(const QPalette& palette);
