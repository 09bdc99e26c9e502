#include "windows/StatusMessageFit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QSizeGrip>
#include <QStatusBar>

#include <algorithm>

namespace {

// The bar draws its message from this far in, and keeps this far off the panes.
constexpr int kMessageLeft = 6;
constexpr int kPaneGap = 4;

}  // namespace

StatusMessageFit::StatusMessageFit(QStatusBar* bar)
    : QObject(bar)
    , m_bar(bar)
{
    connect(bar, &QStatusBar::messageChanged, this, &StatusMessageFit::messageChanged);
    bar->installEventFilter(this);
}

bool StatusMessageFit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_bar && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        // Only a message this object fitted is fitted again.
        if (!m_whole.isEmpty() && m_bar->currentMessage() == m_shown) fit();
    }
    return QObject::eventFilter(watched, event);
}

void StatusMessageFit::messageChanged(const QString& text)
{
    if (!m_shown.isEmpty() && text == m_shown) return;  // the fitted one, shown just now
    m_whole = text;
    m_shown.clear();
    fit();
}

int StatusMessageFit::room() const
{
    int right = m_bar->width();
    for (const QWidget* w : m_bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isVisible() && !qobject_cast<const QSizeGrip*>(w)) right = std::min(right, w->x());
    }
    return std::max(0, right - kPaneGap - kMessageLeft);
}

void StatusMessageFit::fit()
{
    const QString shown = QFontMetrics(m_bar->font()).elidedText(m_whole, Qt::ElideRight, room());
    const bool cut = shown != m_whole;
    const QString tip = cut ? m_whole : QString();
    if (m_bar->toolTip() != tip) m_bar->setToolTip(tip);
    m_shown = shown;
    if (m_bar->currentMessage() != shown) m_bar->showMessage(shown);
}
