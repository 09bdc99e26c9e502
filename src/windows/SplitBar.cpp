/*
 * Tracks the drag of a split bar from events the host forwards. A left press on the bar starts a
 * drag and grabs the mouse, moves shift the band, and the left release hides it and reports the
 * position. Outside a drag, moves just switch the cursor and return false, so the host can still
 * use them.
 */
#include "windows/SplitBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace {

// A half-tone band that reads as "the bar goes here" on any background.
class Band : public QWidget
{
public:
    explicit Band(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Leaves the panes visible through the gaps of the pattern.
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QBrush(palette().color(QPalette::WindowText), Qt::Dense4Pattern));
    }
};

constexpr int kBandThickness = 6;

}  // namespace

SplitBarTracker::SplitBarTracker(QWidget* host, Axis axis)
    : QObject(host)
    , m_host(host)
    , m_axis(axis)
{
    // Without tracking, moves arrive only while a button is down, and the cursor would not change
    // on hover.
    host->setMouseTracking(true);
}

int SplitBarTracker::along(const QPoint& p) const { return m_axis == Axis::X ? p.x() : p.y(); }

void SplitBarTracker::showBandAt(int position)
{
    if (!m_band) m_band = new Band(m_host);
    const int half = kBandThickness / 2;
    if (m_axis == Axis::X) {
        // Centred on the position: 100 gives a band from 97 up to, not including, 103.
        m_band->setGeometry(position - half, m_spanFrom, kBandThickness, m_spanTo - m_spanFrom);
    } else {
        m_band->setGeometry(m_spanFrom, position - half, m_spanTo - m_spanFrom, kBandThickness);
    }
    m_band->raise();
    m_band->show();
}

bool SplitBarTracker::mouseMove(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_dragging) {
        m_position = along(pos);
        showBandAt(m_position);
        return true;
    }
    const Qt::CursorShape shape = m_axis == Axis::X ? Qt::SplitHCursor : Qt::SplitVCursor;
    if (isOverBar(pos)) {
        m_host->setCursor(shape);
    } else {
        m_host->unsetCursor();
    }
    return false;
}

bool SplitBarTracker::mousePress(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() != Qt::LeftButton || !isOverBar(pos)) return false;
    m_dragging = true;
    m_position = along(pos);
    // The grab keeps moves and the release coming when the pointer leaves the host.
    m_host->grabMouse();
    showBandAt(m_position);
    return true;
}

bool SplitBarTracker::mouseRelease(QMouseEvent* event, int* droppedAt)
{
    if (!m_dragging || event->button() != Qt::LeftButton) return false;
    m_dragging = false;
    m_host->releaseMouse();
    if (m_band) m_band->hide();
    m_position = along(event->position().toPoint());
    if (droppedAt) *droppedAt = m_position;
    return true;
}
