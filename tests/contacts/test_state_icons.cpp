// The six state pictures at both sizes: colour by presence, a bubble for a
// request or an open chat, transparent around the figure.
#include "contacts/widgets/StateIcons.h"

#include <QApplication>
#include <QTest>

namespace {

// Whether any pixel of the rectangle (in 32-pixel units, scaled) is drawn.
bool drawnIn(const QImage& image, const QRect& grid)
{
    // The grid is laid out for 32 pixels; at 16 the factor is 0.5, so the area at 22, 0 of 10 by 7
    // becomes 11, 0 of 5 by 4. Each side is kept at one pixel or more, so a small area cannot
    // vanish.
    const qreal k = image.width() / 32.0;
    const QRect r(qRound(grid.x() * k), qRound(grid.y() * k), qMax(1, qRound(grid.width() * k)),
                  qMax(1, qRound(grid.height() * k)));
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) return true;
        }
    }
    return false;
}

}  // namespace

class StateIconsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pictures_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("bubble");
        for (int size : {32, 16}) {
            const char* names[] = {"offline", "offline, requested", "offline, chatting",
                                   "online",  "online, requested",  "online, chatting"};
            for (int state = 0; state < 6; ++state) {
                // States 0 to 2 are offline and 3 to 5 online; the remainder by 3 is nothing, a
                // request or a chat. State 4 is therefore online with a bubble.
                QTest::addRow("%s, %d", names[state], size) << state << size << (state >= 3) << (state % 3 != 0);
            }
        }
    }
    void pictures()
    {
        QFETCH(int, state);
        QFETCH(int, size);
        QFETCH(bool, online);
        QFETCH(bool, bubble);
        const QImage image = StateIcons::Image(state, size);
        QCOMPARE(image.size(), QSize(size, size));
        QVERIFY(image.hasAlphaChannel());
        // The top right corner is left out, since it lies in the area checked for the bubble.
        for (QPoint corner : {QPoint(0, 0), QPoint(size - 1, size - 1)}) QCOMPARE(qAlpha(image.pixel(corner)), 0);
        // The body of the figure.
        const QColor body = image.pixelColor(size * 11 / 32, size * 26 / 32);
        QCOMPARE(body.alpha(), 255);
        // Only the balance of the channels is tested, so the exact shades may change as long as
        // one is clearly stronger.
        if (online) {
            QVERIFY(body.green() > 2 * body.red());
        } else {
            QVERIFY(body.red() > 2 * body.green());
        }
        // The upper right area has to be wholly transparent without a bubble.
        QCOMPARE(drawnIn(image, QRect(22, 0, 10, 7)), bubble);
    }

    void everyStateLooksDifferent()
    {
        for (int size : {32, 16}) {
            for (int a = 0; a < 6; ++a) {
                // Starting b after a compares each of the 15 pairs once per size.
                for (int b = a + 1; b < 6; ++b) QVERIFY(StateIcons::Image(a, size) != StateIcons::Image(b, size));
            }
        }
        // A state outside 0 to 5 falls back to the picture of state 0, at either end of the range.
        QCOMPARE(StateIcons::Image(9, 16), StateIcons::Image(0, 16));
        QCOMPARE(StateIcons::Image(-1, 32), StateIcons::Image(0, 32));
    }

    void iconsHoldBothSizes()
    {
        for (int state = 0; state < StateIcons::Count; ++state) {
            const QIcon& icon = StateIcons::Icon(state);
            QCOMPARE(icon.availableSizes(), QList<QSize>({QSize(32, 32), QSize(16, 16)}));
            // Images of different formats compare as unequal, so the one taken from the icon is
            // converted first.
            QCOMPARE(icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                     StateIcons::Image(state, 16));
        }
    }
};

QTEST_MAIN(StateIconsTest)
#include "test_state_icons.moc"
