#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

class QWidget;
class QMouseEvent;

// The drag of a split bar between two panes of a host widget. The host lays
// out its panes, tells the tracker where the bar is, and forwards its mouse
// events; while the bar is dragged a hatched band follows the mouse (the
// panes stay put until the drop), and the drop hands the final position back.
class SplitBarTracker : public QObject
{
    Q_OBJECT
public:
    enum class Axis {
        X,  // a vertical bar dragged left and right
        Y,  // a horizontal bar dragged up and down
    };

    SplitBarTracker(QWidget* host, Axis axis);

    // The bar's area in host coordinates; only there does the cursor change
    // and a press start a drag.
    void setBarRect(const QRect& bar) { m_bar = bar; }
    // The extent of the band drawn while dragging (across the axis).
    void setBandSpan(int from, int to)
    {
        m_spanFrom = from;
        m_spanTo = to;
    }

    bool isOverBar(const QPoint& pos) const { return m_bar.contains(pos); }
    bool isDragging() const { return m_dragging; }

    // Each returns true when it used the event.
    bool mouseMove(QMouseEvent* event);
    bool mousePress(QMouseEvent* event);
    // At the end of a drag: the position along the axis where the bar was dropped.
    bool mouseRelease(QMouseEvent* event, int* droppedAt);

private:
    int along(const QPoint& p) const;
    void showBandAt(int position);

    QWidget* m_host;
    Axis m_axis;
    QRect m_bar;
    int m_spanFrom = 0;
    int m_spanTo = 0;
    bool m_dragging = false;
    int m_position = 0;
    QPointer<QWidget> m_band;
};
