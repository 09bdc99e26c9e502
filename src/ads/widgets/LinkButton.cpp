/*
 * Draws one picture over the button's whole area and sends out its status text when the mouse
 * enters or moves; clicks are left to QAbstractButton.
 */
#include "ads/widgets/LinkButton.h"

#include <QMouseEvent>
#include <QPainter>

CLinkButton::CLinkButton(const QImage& picture, const QString& statusText, QWidget* parent)
    : QAbstractButton(parent)
    , m_picture(picture)
    , m_statusText(statusText)
{
    // Without tracking, moves would arrive only while a mouse button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(statusText);
}

QSize CLinkButton::sizeHint() const { return m_picture.size(); }

void CLinkButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Stretched to the button's size when the two differ.
    p.drawImage(rect(), m_picture);
}

void CLinkButton::mouseMoveEvent(QMouseEvent* event)
{
    QAbstractButton::mouseMoveEvent(event);
    Q_EMIT statusTextShown(m_statusText);
    // Handled here: the banner below would show its own text instead.
    event->accept();
}

void CLinkButton::enterEvent(QEnterEvent* event)
{
    Q_EMIT statusTextShown(m_statusText);
    QAbstractButton::enterEvent(event);
}
