#include "base/widgets/ColorButton.h"

#include "base/widgets/ColorRef.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

ColorButton::ColorButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
}

void ColorButton::setColour(unsigned colour)
{
    if (m_colour == colour) return;
    m_colour = colour;
    update();
}

QSize ColorButton::sizeHint() const
{
    const int h = fontMetrics().height() + 8;
    return {h * 3, h};
}

void ColorButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect outer = rect();
    const QRect inner = outer.adjusted(1, 1, -1, -1);
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(outer.adjusted(0, 0, -1, -1));
    p.fillRect(inner, ColorFromRef(m_colour));
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = inner;
        option.backgroundColor = ColorFromRef(m_colour);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
}
