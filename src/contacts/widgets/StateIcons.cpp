/*
 * Paints the contact state pictures in code and hands them out as icons. Image derives the
 * figure's colour and its bubble from the state number and paints them on a transparent canvas.
 * Icon calls Image for each state at both sizes on first use and afterwards returns references
 * into that cache. Because the cache holds pixmaps, Icon needs a running GUI application, and its
 * references must not be kept beyond the application's end.
 */
#include "contacts/widgets/StateIcons.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>

namespace {

// Drawn on a 32-unit grid and scaled, so both sizes show the same picture.
constexpr qreal kGrid = 32.0;

const QColor kOutline(40, 40, 40);
const QColor kRed(214, 40, 40);
const QColor kGreen(34, 160, 52);
const QColor kBubble(255, 255, 255);
const QColor kSecondBubble(255, 236, 140);

// The figure fills the left of the grid, with the head's top at 4.5, which leaves the upper right
// for the bubbles.
void drawFigure(QPainter& p, const QColor& body)
{
    p.setPen(QPen(kOutline, 1.4));
    p.setBrush(body);
    QPainterPath torso;
    torso.moveTo(2.5, 31);
    torso.lineTo(2.5, 24);
    torso.cubicTo(2.5, 18.5, 6, 16.5, 11, 16.5);
    torso.cubicTo(16, 16.5, 19.5, 18.5, 19.5, 24);
    torso.lineTo(19.5, 31);
    torso.closeSubpath();
    p.drawPath(torso);
    p.drawEllipse(QPointF(11, 10), 5.5, 5.5);
}

// A speech bubble whose tail points down-left towards the figure's head.
void drawBubble(QPainter& p, const QRectF& r, const QColor& fill)
{
    QPainterPath bubble;
    bubble.addRoundedRect(r, 4, 4);
    QPainterPath tail;
    tail.moveTo(r.left() + 2, r.bottom() - 3);
    tail.lineTo(r.left() - 2.5, r.bottom() + 4);
    tail.lineTo(r.left() + 6, r.bottom() - 0.5);
    tail.closeSubpath();
    p.setPen(QPen(kOutline, 1.3));
    p.setBrush(fill);
    // Uniting the shapes gives one outline, without a line where the tail meets the bubble. For
    // the question's rectangle (left 17, bottom 14) the tail's tip lies at (14.5, 18).
    p.drawPath(bubble.united(tail));
}

void drawQuestion(QPainter& p)
{
    const QRectF r(17, 1, 14, 13);
    drawBubble(p, r, kBubble);
    QPainterPath mark;
    mark.moveTo(21, 5.5);
    mark.cubicTo(21, 2.5, 27, 2.5, 27, 5.5);
    mark.cubicTo(27, 7.8, 24, 7.8, 24, 10);
    p.setPen(QPen(QColor(20, 60, 200), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // drawBubble leaves its fill brush set, and drawPath would fill the open curve with it.
    p.setBrush(Qt::NoBrush);
    p.drawPath(mark);
    // Without a pen the dot keeps its radius of 1.2 and ends at 13.6, just inside the bubble's
    // bottom edge at 14.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 60, 200));
    p.drawEllipse(QPointF(24, 12.4), 1.2, 1.2);
}

void drawGreeting(QPainter& p)
{
    // The answering bubble sits behind the first one: two people talking.
    drawBubble(p, QRectF(21, 7, 10, 9), kSecondBubble);
    drawBubble(p, QRectF(15, 0.8, 13, 10), kBubble);
    p.setPen(QPen(kOutline, 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(18, 4.3), QPointF(25, 4.3));
    p.drawLine(QPointF(18, 7.5), QPointF(23, 7.5));
}

}  // namespace

namespace StateIcons {

QImage Image(int state, int size)
{
    if (state < 0 || state >= Count) state = 0;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before painting.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // kGrid is floating point, so size 16 gives a factor of 0.5. Pen widths shrink along with the
    // shapes.
    p.scale(size / kGrid, size / kGrid);
    // The state splits into presence and activity: state 4 is green with a question mark (4 % 3 is
    // 1), state 2 red with the greeting.
    drawFigure(p, state >= 3 ? kGreen : kRed);
    switch (state % 3) {
    case 1:
        drawQuestion(p);
        break;
    case 2:
        drawGreeting(p);
        break;
    default:
        break;
    }
    return image;
}

const QIcon& Icon(int state)
{
    // Pixmaps must not outlive the application object: the cache goes with it.
    static std::array<QIcon, Count>* icons = nullptr;
    if (!icons) {
        icons = new std::array<QIcon, Count>;
        for (int s = 0; s < Count; ++s) {
            (*icons)[static_cast<size_t>(s)].addPixmap(QPixmap::fromImage(Image(s, LargeSize)));
            (*icons)[static_cast<size_t>(s)].addPixmap(QPixmap::fromImage(Image(s, SmallSize)));
        }
        // Qt runs this routine while the application object is being destroyed. Clearing the
        // pointer lets a later call build the cache anew. The lambda captures nothing, as a plain
        // function pointer is required.
        qAddPostRoutine([] {
            delete icons;
            icons = nullptr;
        });
    }
    // Image's own range check does not protect the array access below.
    if (state < 0 || state >= Count) state = 0;
    return (*icons)[static_cast<size_t>(state)];
}

}  // namespace StateIcons
