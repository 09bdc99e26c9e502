#include "windows/ChatView.h"

#include "base/platform/Services.h"
#include "base/settings/CachedFlags.h"
#include "base/settings/SettingsStore.h"
#include "base/settings/UserIdentity.h"
#include "base/ui/Notices.h"
#include "base/widgets/ColorRef.h"
#include "chat/ChatEngine.h"
#include "chat/ChatLog.h"
#include "chat/ChatSocket.h"
#include "chat/ChatTexts.h"
#include "contacts/KibbitDoc.h"
#include "windows/ChatPanes.h"
#include "windows/SplitBar.h"
#include "windows/WindowKeys.h"
#include "windows/WindowServices.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

// A split read back from the settings file: one that would hide a pane or
// the bar itself (a damaged or hand-edited value) is brought within bounds.
float usableSplit(float split)
{
    if (!std::isfinite(split)) return CChatView::DefaultSplit;
    return std::clamp(split, CChatView::MinSplit, CChatView::MaxSplit);
}

}  // namespace

QColor WorkspaceColour(const QPalette& palette) { return palette.color(QPalette::Window).darker(112); }

CChatView::CChatView(const WindowServices& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_transcript(new CChatLogView(&services.settings, this))
    , m_entry(new CChatEditView(&services.settings, this))
    , m_bar(new SplitBarTracker(this, SplitBarTracker::Axis::Y))
{
    const SettingsStore& s = services.settings;
    if (const auto stored = s.readBytes(Keys::SplitAmount2); stored && !stored->isEmpty()) {
        m_split = usableSplit(s.readFloat(Keys::SplitAmount2));
    }
    connect(&services.document, &CKibbitDoc::updated, this, &CChatView::onDocumentUpdated);
    // The transcript follows the conversation while the user leaves it at
    // the end: whenever its length changes (new lines, new fonts laid out bit
    // by bit, a new size), unless Scroll Lock is on.
    QScrollBar* bar = m_transcript->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { m_atEnd = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (m_atEnd && !m_services.keyboard.scrollLockOn()) bar->setValue(maximum);
    });
    connect(m_entry, &CChatEditView::textEntered, this, [this](const QString& text) { SendText(text); });
    setFocusProxy(m_entry);
}

CChatView::~CChatView()
{
    releaseConnection();
    m_services.chat.ViewDestroyed(this);
    // Every chat view writes it: the last one to go wins.
    m_services.settings.writeFloat(Keys::SplitAmount2, m_split);
}

void CChatView::releaseConnection()
{
    CChatSocket* connection = m_connection;
    if (!connection) return;
    m_connection = nullptr;
    connection->Close();
    connection->Destroy();
}

// ---------------------------------------------------------------- lines

void CChatView::AddLine(const QString& name, const QString& text, unsigned colour)
{
    if (QThread::currentThread() != thread()) {
        {
            MutexLock g(m_lineLock);
            m_queued.push_back(Line{name, text, colour});
        }
        // Queued calls from one thread arrive in the order they were made;
        // each takes whatever is waiting, so lines never overtake each other.
        QMetaObject::invokeMethod(
            this,
            [this] {
                takeQueuedLines();
                postShowing();
            },
            Qt::QueuedConnection);
        return;
    }
    // Lines another thread added before this one come first.
    takeQueuedLines();
    composeLine(name, text, colour);
    postShowing();
}

void CChatView::takeQueuedLines()
{
    for (;;) {
        Line line;
        {
            MutexLock g(m_lineLock);
            if (m_queued.empty()) return;
            line = std::move(m_queued.front());
            m_queued.pop_front();
        }
        composeLine(line.name, line.text, line.colour);
    }
}

void CChatView::composeLine(const QString& name, const QString& text, unsigned colour)
{
    m_hasLines = true;
    // An invalid colour is the palette's, whatever the palette is when the line is painted.
    const QColor shown = colour == ChatViewApi::PaletteTextColour ? QColor() : ColorFromRef(colour);
    queueForShowing(ChatLine{CChatLogView::shownText(ComposeChatLine(name, text)), shown});
}

void CChatView::addNote(const QString& text, unsigned colour)
{
    m_hasLines = true;
    queueForShowing(ChatLine{text, ColorFromRef(colour)});
    postShowing();
}

void CChatView::queueForShowing(ChatLine line)
{
    m_pendingChars += line.text.size();
    m_pending.push_back(std::move(line));
    // Lines come faster than they are shown (a flood): those the transcript
    // would drop at once anyway are dropped now, so what waits stays within
    // its bounds.
    while (m_pending.size() > 1
           && (m_pending.size() > size_t(CChatLogView::MaxLines) || m_pendingChars > CChatLogView::MaxChars)) {
        m_pendingChars -= m_pending.front().text.size();
        m_pending.pop_front();
    }
}

void CChatView::postShowing()
{
    if (m_showingPosted || m_pending.empty()) return;
    m_showingPosted = true;
    QMetaObject::invokeMethod(this, &CChatView::showPendingLines, Qt::QueuedConnection);
}

void CChatView::showPendingLines()
{
    takeQueuedLines();
    m_showingPosted = false;
    if (m_pending.empty()) return;
    // One turn lays out a bounded amount, so the event loop goes on
    // answering while a peer floods lines; the rest follows next turn.
    std::vector<ChatLine> lines;
    qsizetype chars = 0;
    qsizetype rows = 0;
    while (!m_pending.empty() && (lines.empty() || (chars < TurnChars && rows < TurnRows))) {
        ChatLine& line = m_pending.front();
        chars += line.text.size();
        rows += 1 + line.text.count(QLatin1Char('\n'));
        m_pendingChars -= line.text.size();
        lines.push_back(std::move(line));
        m_pending.pop_front();
    }
    m_transcript->appendLines(lines);
    postShowing();
}

void CChatView::showEarlierLines(const QStringList& lines)
{
    if (lines.isEmpty() || m_hasLines || !m_transcript->document()->isEmpty()) return;
    m_hasLines = true;
    const QColor dimmed = palette().color(QPalette::PlaceholderText);
    for (const QString& line : lines) queueForShowing(ChatLine{CChatLogView::shownText(line), dimmed});
    postShowing();
}

void CChatView::SendText(const QString& text)
{
    if (text.isEmpty()) return;
    // Shown and logged by the chat engine, then sent on the connection.
    m_services.chat.sendOwnLine(this, text);
}

// ---------------------------------------------------------------- engine seams

bool CChatView::CloseFrame()
{
    QWidget* frame = m_frame;
    if (!frame) return false;
    m_frame = nullptr;
    // The connection ends now, while the caller still counts on it; the
    // window follows once control is back in the event loop, except at exit,
    // when no event loop runs any more.
    releaseConnection();
    frame->hide();
    if (m_services.notices.exiting()) {
        delete frame;  // takes this view along; nothing here is touched afterwards
    } else {
        frame->deleteLater();
    }
    return true;
}

bool CChatView::keepAfterPeerLeft(const QString& line)
{
    if (!m_frame) return false;
    // Logged while the connection's log is still there; then the connection
    // goes (and its log with it).
    m_services.chat.AddLine(this, QString(), line, 0);
    m_connection = nullptr;
    m_peerLeft = true;
    disableInput();
    return true;
}

void CChatView::disableInput() { m_entry->setEnabled(false); }

void CChatView::FocusEntry() { m_entry->setFocus(); }

// ---------------------------------------------------------------- updates

void CChatView::onDocumentUpdated(QObject*, const DocumentUpdate& change)
{
    switch (change.hint) {
    case Hint::ChatFonts:
        refreshFonts();
        break;
    case Hint::Repaint:
        update();
        m_transcript->viewport()->update();
        m_entry->viewport()->update();
        break;
    case Hint::Appended:
    case Hint::ListMode:
    case Hint::StartChat:
    case Hint::Refresh:
        break;
    }
}

void CChatView::refreshFonts()
{
    m_transcript->refreshFormat(ChatPaneSettings::FontSizeOnRefresh);
    m_entry->refreshFormat(ChatPaneSettings::FontSizeOnRefresh);
}

// ---------------------------------------------------------------- layout and the bar

float CChatView::splitForDrop(int y, int height)
{
    const int top = 0;
    const int bottom = height;
    if (y < top) return MinSplit;
    if (y > bottom) return MaxSplit;
    const int usable = bottom - top - BarHeight;
    if (usable <= 0) return DefaultSplit;
    // Near either end the plain ratio would leave a pane without height.
    return std::clamp(static_cast<float>(y - top) / static_cast<float>(usable), MinSplit, MaxSplit);
}

int CChatView::barMiddle() const { return static_cast<int>(static_cast<float>(height() - BarHeight) * m_split); }

void CChatView::layoutPanes(int d)
{
    const int w = width();
    const int h = height();
    m_transcript->setGeometry(0, 0, w, std::max(0, d - 3));
    m_entry->setGeometry(0, d + 3, w, std::max(0, h - d - 3));
}

void CChatView::relayout()
{
    const int d = barMiddle();
    layoutPanes(d);
    // Strictly between the panes.
    m_bar->setBarRect(QRect(0, d - 2, width(), 5));
    m_bar->setBandSpan(0, width());
    update();
}

void CChatView::resizeEvent(QResizeEvent*) { relayout(); }

void CChatView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), WorkspaceColour(palette()));
}

void CChatView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_bar->mouseMove(event)) QWidget::mouseMoveEvent(event);
}

void CChatView::mousePressEvent(QMouseEvent* event)
{
    if (!m_bar->mousePress(event)) QWidget::mousePressEvent(event);
}

void CChatView::mouseReleaseEvent(QMouseEvent* event)
{
    int y = 0;
    if (!m_bar->mouseRelease(event, &y)) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_split = splitForDrop(y, height());
    relayout();
}
