/*
 * Shows a chat as a transcript over an entry line and passes typed text on to the connection.
 * Added lines go into a queue guarded by m_linesMutex, which drainLines empties on the view's own
 * thread into the transcript and the log. The view also ends its connection, both when it closes
 * its frame and when it is destroyed.
 */
#include "windows/StandInChatView.h"

#include "app/KibbitApp.h"
#include "app/SettingsKeys.h"
#include "app/SettingsStore.h"
#include "chat/ChatLog.h"
#include "chat/ChatSocket.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QVBoxLayout>

namespace {

// 0x00BBGGRR
QColor toColor(unsigned colour)
{
    // 0x000080FF gives red 255, green 128 and blue 0.
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

} // namespace

StandInChatView::StandInChatView(QWidget* parent)
    : QWidget(parent), m_transcript(new QTextEdit(this)), m_entry(new QLineEdit(this))
{
    m_transcript->setReadOnly(true);
    m_transcript->setAcceptRichText(false);
    m_transcript->setObjectName(QStringLiteral("transcript"));
    m_entry->setObjectName(QStringLiteral("entry"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_transcript, 9);
    layout->addWidget(m_entry, 1);
    connect(m_entry, &QLineEdit::returnPressed, this, [this] {
        const QString text = m_entry->text();
        m_entry->clear();
        SendText(text);
    });
}

StandInChatView::~StandInChatView()
{
    releaseConnection();
    CChatSocket::ViewDestroyed(this);
    if (CKibbitApp* app = CKibbitApp::instance()) app->unregisterChatView(this);
}

void StandInChatView::releaseConnection()
{
    CChatSocket* connection = m_connection;
    if (!connection) return;
    // Forgotten before the calls, so that a second release, even one made during Close, finds null
    // and does nothing.
    m_connection = nullptr;
    connection->Close();
    connection->Destroy();
}

void StandInChatView::AddLine(const QString& name, const QString& text, unsigned colour)
{
    {
        std::lock_guard g(m_linesMutex);
        m_lines.push_back(Line{name, text, colour});
    }
    // A line added on the view's own thread shows before AddLine returns, after those already
    // queued.
    if (QThread::currentThread() == thread()) {
        drainLines();
    } else {
        QMetaObject::invokeMethod(this, &StandInChatView::drainLines, Qt::QueuedConnection);
    }
}

void StandInChatView::drainLines()
{
    for (;;) {
        Line line;
        {
            // The lock covers just taking one line out, so other threads can add while the
            // transcript is updated. A queued call whose line was already drained finds the queue
            // empty and returns.
            std::lock_guard g(m_linesMutex);
            if (m_lines.empty()) return;
            line = std::move(m_lines.front());
            m_lines.pop_front();
        }
        addLineNow(line);
    }
}

void StandInChatView::addLineNow(const Line& line)
{
    QString composed;
    if (!m_transcript->document()->isEmpty()) composed += QLatin1Char('\n');
    if (!line.name.isEmpty()) composed += line.name + QLatin1Char(':');
    composed += QLatin1Char('\t') + line.text;

    QScrollBar* bar = m_transcript->verticalScrollBar();
    // Read before inserting, since the new text can raise the maximum.
    const bool following = bar->value() == bar->maximum();
    QTextCursor cursor(m_transcript->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(toColor(line.colour));
    cursor.insertText(composed, format);
    // The transcript follows new lines unless the user has scrolled up.
    if (following) bar->setValue(bar->maximum());
    WriteLog(composed);
}

void StandInChatView::FocusEntry() { m_entry->setFocus(); }

bool StandInChatView::CloseFrame()
{
    if (!m_frame) return false;
    releaseConnection();
    m_frame->hide();
    // Deferred, because the frame's deletion takes its child view with it while this method is
    // still running.
    m_frame->deleteLater();
    m_frame = nullptr;
    return true;
}

void StandInChatView::SetLogFile(QFile* file)
{
    // The first non-null file stays; later calls change nothing.
    if (!m_logFile) m_logFile = file;
}

void StandInChatView::WriteLog(const QString& text) { WriteChatLog(m_logFile, text); }

void StandInChatView::SendText(const QString& text)
{
    if (text.isEmpty()) return;
    CKibbitApp* app = CKibbitApp::instance();
    if (app) {
        QString nick;
        {
            // Held just for reading the name and released before AddLine.
            std::lock_guard g(app->IdentityLock());
            nick = app->settings().readText(Keys::NickName);
        }
        AddLine(nick, text, app->GetChatColor());
    }
    // Sent even when there is no application object to show it with.
    if (m_connection) m_connection->SendChat(text);
}

StandInPrivateChatFrame::StandInPrivateChatFrame(const QString& title) : m_view(new StandInChatView(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_view);
    m_view->setFrame(this);
}
