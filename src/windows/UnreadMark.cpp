#include "windows/UnreadMark.h"

#include <QEvent>
#include <QWidget>

namespace {

const QString kCountedTitle = QStringLiteral("(%1) %2");

}  // namespace

UnreadMark::UnreadMark(QWidget* window)
    : QObject(window)
    , m_window(window)
    , m_title(window->windowTitle())
{
    setObjectName(QStringLiteral("unreadMark"));
    window->installEventFilter(this);
}

UnreadMark* UnreadMark::of(const QWidget* window)
{
    return window ? window->findChild<UnreadMark*>(QStringLiteral("unreadMark"), Qt::FindDirectChildrenOnly) : nullptr;
}

void UnreadMark::setTitle(const QString& title)
{
    m_title = title;
    showTitle();
}

bool UnreadMark::unseen() const
{
    return !m_window->isVisible() || m_window->isMinimized() || !m_window->isActiveWindow();
}

void UnreadMark::addUnread(int lines)
{
    m_count += lines;
    showTitle();
}

void UnreadMark::clear()
{
    if (m_count == 0) return;
    m_count = 0;
    showTitle();
}

void UnreadMark::showTitle()
{
    m_window->setWindowTitle(m_count > 0 ? kCountedTitle.arg(QString::number(m_count), m_title) : m_title);
}

bool UnreadMark::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::WindowActivate) {
        clear();
        Q_EMIT seen();
    }
    return QObject::eventFilter(watched, event);
}

void RaiseWindow(QWidget* window)
{
    if (!window) return;
    if (window->isMinimized()) {
        window->showNormal();
    } else {
        window->show();
    }
    window->raise();
    window->activateWindow();
}
