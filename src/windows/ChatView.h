#pragma once

#include "base/ChatViewApi.h"

#include <QPointer>
#include <QWidget>

#include <deque>
#include <mutex>

class CChatEditView;
class CChatLogView;
class SplitBarTracker;
struct DocumentUpdate;
struct WindowServices;

// A chat window's view: the transcript above the entry pane, with a bar
// between them that the user drags. The group chat view in the main window
// is one; each private window holds a CPrivateKibbitView.
//
// Every line of the conversation goes through AddLine, which shows it in the
// line's colour, follows the end of the transcript unless the user keeps it
// still (Scroll Lock, or scrolled up), and writes it to the view's log.
class CChatView : public QWidget, public IChatView
{
    Q_OBJECT
public:
    static constexpr float DefaultSplit = 0.9f;
    static constexpr float MinSplit = 0.05f;
    static constexpr float MaxSplit = 0.95f;
    static constexpr int BarHeight = 6;

    explicit CChatView(const WindowServices& services, QWidget* parent = nullptr);
    ~CChatView() override;

    // A line the user typed: shown under the NickName setting in the chat
    // colour, then sent on the connection. Empty text does nothing.
    virtual void SendText(const QString& text);
    // From any thread. Lines from other threads reach the transcript on the
    // UI thread, after every line added before them; the log is written
    // there too, once the line is shown.
    void AddLine(const QString& name, const QString& text, unsigned colour) override;
    // The line lock, held while a line is queued or taken for showing.
    void LockLines() { m_lineLock.lock(); }
    void UnlockLines() { m_lineLock.unlock(); }
    CChatSocket* GetConnection() const override { return m_connection; }
    void SetConnection(CChatSocket* connection) override { m_connection = connection; }
    // Closes the window this view was given (setFrame), ending its connection
    // without QUIT; false for a view without one (the group chat view).
    bool CloseFrame() override;
    void FocusEntry() override;
    QFile* GetLogFile() const override { return m_logFile; }
    void SetLogFile(QFile* file) override;
    void WriteLog(const QString& text) override;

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
    void showQueuedLines();
    void showLine(const Line& line);
    // Forgets the connection, then closes and ends it (no QUIT).
    void releaseConnection();

    const WindowServices& m_services;
    float m_split = DefaultSplit;
    CChatLogView* m_transcript;
    CChatEditView* m_entry;
    SplitBarTracker* m_bar;
    CChatSocket* m_connection = nullptr;
    QFile* m_logFile = nullptr;
    bool m_logFailureShown = false;
    QPointer<QWidget> m_frame;
    // The user leaves the transcript at its end (or it has no scrolling yet).
    bool m_atEnd = true;
    std::recursive_mutex m_lineLock;
    std::deque<Line> m_queued;
};

// The colour that shows between panes and around them.
QColor WorkspaceColour(const QPalette& palette);
