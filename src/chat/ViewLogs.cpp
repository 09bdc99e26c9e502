#include "chat/ViewLogs.h"

#include "chat/ChatLog.h"
#include "chat/ChatTexts.h"

#include <QFile>

bool ViewLogs::attach(const ChatViewApi* view, QFile* log)
{
    if (!view || !log) return false;
    Entry& e = m_views[view];
    if (e.log) return false;
    e.log = log;
    return true;
}

QFile* ViewLogs::logOf(const ChatViewApi* view) const
{
    const auto it = m_views.find(view);
    return it == m_views.end() ? nullptr : it->second.log;
}

void ViewLogs::forgetView(const ChatViewApi* view) { m_views.erase(view); }

void ViewLogs::forgetLog(const QFile* log)
{
    if (!log) return;
    for (auto& [view, e] : m_views) {
        if (e.log == log) e.log = nullptr;
    }
}

bool ViewLogs::writeLine(const ChatViewApi* view, const QString& name, const QString& text)
{
    Entry& e = m_views[view];
    const bool first = !std::exchange(e.hadLine, true);
    if (!e.log) return true;
    const QString line = ComposeChatLine(name, text);
    // The line's break goes before it: the log ends with the last line.
    return WriteChatLog(e.log, first ? line : QLatin1Char('\n') + line);
}

bool ViewLogs::write(const ChatViewApi* view, const QString& text)
{
    const auto it = m_views.find(view);
    return it == m_views.end() || WriteChatLog(it->second.log, text);
}

QString ViewLogs::failureNote(const ChatViewApi* view)
{
    Entry& e = m_views[view];
    if (!e.log || e.failureNoted) return QString();
    // Said once, in the window itself: a full disk must not put up a box per
    // line. Later lines are still tried, in case room comes back.
    e.failureNoted = true;
    e.hadLine = true;
    return ChatText::LogWriteFailed.arg(e.log->fileName(), e.log->errorString());
}
