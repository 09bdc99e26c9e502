#include "ScreenPictures.h"

#include "ads/AdRecord.h"
#include "base/widgets/Pictures.h"

QImage AsShownInBanner(const QByteArray& paletteAndPixels)
{
    return PaletteImage(paletteAndPixels, Ad::Width, Ad::Height).convertToFormat(QImage::Format_RGB32);
}

QPoint FindPicture(const QImage& screen, const QImage& picture)
{
    const QImage w = screen.convertToFormat(QImage::Format_RGB32);
    const QImage p = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y + p.height() <= w.height(); ++y) {
        for (int x = 0; x + p.width() <= w.width(); ++x) {
            bool same = true;
            for (int py = 0; py < p.height() && same; ++py) {
                const auto* a = reinterpret_cast<const QRgb*>(w.constScanLine(y + py)) + x;
                const auto* b = reinterpret_cast<const QRgb*>(p.constScanLine(py));
                for (int px = 0; px < p.width(); ++px) {
                    if ((a[px] | 0xFF000000u) != (b[px] | 0xFF000000u)) {
                        same = false;
                        break;
                    }
                }
            }
            if (same) return QPoint(x, y);
        }
    }
    return QPoint(-1, -1);
}
