/*
 * Converts pictures to and from a flat palette format and draws the program's emblem. PaletteImage
 * and PaletteImageBytes share one layout, 768 palette bytes and then unpadded rows, so a change to
 * one must be made in the other. ParlinoIcon wraps an engine that calls ParlinoEmblem for the size
 * requested and keeps recent results.
 */
#include "base/widgets/Pictures.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <cstring>
#include <utility>

namespace {

constexpr int kPaletteEntries = 256;

class EmblemIconEngine final : public QIconEngine
{
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const int side = qMin(rect.width(), rect.height());
        if (side <= 0) return;
        // Centres the largest square that fits: in a 40 × 20 rectangle the side is 20 and the
        // square starts 10 pixels in from the left.
        const QRect square(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side);
        painter->drawPixmap(square, pixmap(QSize(side, side), mode, state));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        const int side = qMin(size.width(), size.height());
        if (side <= 0) return QPixmap();
        const QPixmap drawn = drawnAt(side);
        // A disabled or selected look comes from the style, as for any picture.
        return mode == QIcon::Normal ? drawn : QIcon(drawn).pixmap(QSize(side, side), mode, state);
    }

    // The clone starts with no kept sizes and draws them again when asked.
    QIconEngine* clone() const override { return new EmblemIconEngine; }

private:
    // A window asks for the same few sizes more than once as it is made.
    QPixmap drawnAt(int side)
    {
        // The side alone is the key, because the mode is applied to the drawn picture afterwards.
        for (const auto& [s, pixmap] : m_drawn) {
            if (s == side) return pixmap;
        }
        QPixmap pixmap = QPixmap::fromImage(ParlinoEmblem(side));
        // The oldest drawing goes first, and a hit does not renew its place. Removing before
        // appending keeps the list at eight or fewer.
        if (m_drawn.size() >= kKeptSizes) m_drawn.removeFirst();
        m_drawn.append({side, pixmap});
        return pixmap;
    }

    static constexpr qsizetype kKeptSizes = 8;
    QList<std::pair<int, QPixmap>> m_drawn;
};

}  // namespace

QImage PaletteImage(const QByteArray& bytes, int width, int height)
{
    // A 2 × 2 picture needs 768 + 4 = 772 bytes. Widening to qsizetype before multiplying keeps
    // large dimensions from overflowing int and slipping past this check.
    if (width <= 0 || height <= 0 || bytes.size() < qsizetype(kPaletteEntries) * 3 + qsizetype(width) * height) {
        return QImage();
    }
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    QList<QRgb> palette;
    palette.reserve(kPaletteEntries);
    for (int i = 0; i < kPaletteEntries; ++i) palette << qRgb(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
    QImage image(width, height, QImage::Format_Indexed8);
    image.setColorTable(palette);
    const uchar* pixels = p + kPaletteEntries * 3;
    // Rows are copied one by one because QImage pads its scan lines to four bytes: a row of width
    // 5 takes 5 bytes in the data but 8 in the image.
    for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), pixels + qsizetype(y) * width, size_t(width));
    return image;
}

QByteArray PaletteImageBytes(const QImage& picture, int width, int height)
{
    if (picture.isNull() || width <= 0 || height <= 0) return QByteArray();
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
    QImage canvas(width, height, QImage::Format_RGB32);
    // fromRgb drops the alpha, so the background is opaque even when the corner pixel is
    // transparent.
    canvas.fill(QColor::fromRgb(source.pixel(0, 0)).rgb());
    {
        QImage fitted = source.scaledToWidth(width, Qt::SmoothTransformation);
        // A 200 × 100 picture going into 100 × 100 becomes 100 × 50 and is drawn 25 pixels down. A
        // 100 × 200 one is still too high at full width, so it is scaled by height to 50 × 100,
        // starting again from the source to avoid smoothing it twice.
        if (fitted.height() > height) fitted = source.scaledToHeight(height, Qt::SmoothTransformation);
        QPainter painter(&canvas);
        painter.drawImage((width - fitted.width()) / 2, (height - fitted.height()) / 2, fitted);
    }
    const QImage indexed = canvas.convertToFormat(QImage::Format_Indexed8);
    // Zero filling leaves palette entries black when the reduced picture has fewer than 256
    // colours.
    QByteArray bytes(qsizetype(kPaletteEntries) * 3 + qsizetype(width) * height, '\0');
    auto* p = reinterpret_cast<uchar*>(bytes.data());
    const QList<QRgb> palette = indexed.colorTable();
    for (int i = 0; i < palette.size() && i < kPaletteEntries; ++i) {
        p[3 * i] = uchar(qRed(palette[i]));
        p[3 * i + 1] = uchar(qGreen(palette[i]));
        p[3 * i + 2] = uchar(qBlue(palette[i]));
    }
    uchar* pixels = p + kPaletteEntries * 3;
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels + qsizetype(y) * width, indexed.constScanLine(y), size_t(width));
    return bytes;
}

QImage ParlinoEmblem(int size)
{
    // The application icon's drawing, on its 64-unit grid.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are grid units: at size 32 a unit is half a pixel, so a dot of
    // radius 3 is drawn with radius 1.5.
    painter.scale(size / 64.0, size / 64.0);
    const QColor blue(0x1f, 0x6f, 0xb2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(blue);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(8, 16, 42, 26), 6, 6);
    QPainterPath tail;
    tail.moveTo(28, 41);
    tail.lineTo(18, 50);
    tail.lineTo(18, 41);
    tail.closeSubpath();
    painter.setBrush(Qt::white);
    // The tail overlaps the bubble by one unit, from 41 to 42. Uniting them gives one outline; as
    // two subpaths of one path, the default odd-even fill would leave that overlap unpainted.
    painter.drawPath(bubble.united(tail));
    painter.setBrush(blue);
    for (int x : {22, 31, 40}) painter.drawEllipse(QPointF(x, 29), 3, 3);
    return image;
}

QIcon ParlinoIcon() { return QIcon(new EmblemIconEngine); }
