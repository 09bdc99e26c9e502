// The application style whose standard icons are made when first shown: a
// window with a menu bar and a toolbar reads no image file until something is
// painted, and the icons it hands out are the wrapped style's own.
#include "windows/DeferredIconStyle.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QStyleOption>
#include <QTest>
#include <QToolBar>

#include <memory>

namespace {

// The image format plugins and Qt Svg this process has loaded so far.
QStringList loadedImageLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return {QStringLiteral("(no /proc/self/maps)")};
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        if (line.contains("/imageformats/") || line.contains("libQt6Svg")) {
            const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
            if (!found.contains(path)) found << path;
        }
    }
    return found;
}

QStyle* wrapped() { return static_cast<QProxyStyle*>(QApplication::style())->baseStyle(); }

QImage at16(const QIcon& icon) { return icon.pixmap(QSize(16, 16)).toImage(); }

}  // namespace

class TestDeferredIconStyle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(loadedImageLibraries().isEmpty(), qPrintable(loadedImageLibraries().join(QLatin1Char(' '))));
        QApplication::setStyle(new DeferredIconStyle(QApplication::style()));
    }

    // First: once any icon has been painted the plugins are in for good.
    void aWindowWithMenusAndAToolbarReadsNoPicture()
    {
        QMainWindow window;
        window.menuBar()->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("&Open"));
        auto* bar = new QToolBar(&window);
        bar->addAction(QStringLiteral("Open"));
        window.addToolBar(bar);
        window.resize(400, 300);
        QVERIFY2(loadedImageLibraries().isEmpty(), qPrintable(loadedImageLibraries().join(QLatin1Char(' '))));
    }

    void theIconsAreTheWrappedStylesOwn_data()
    {
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("direction");  // -1: no option
        QTest::newRow("toolbar overflow, no option") << int(QStyle::SP_ToolBarHorizontalExtensionButton) << -1;
        QTest::newRow("toolbar overflow, left to right")
            << int(QStyle::SP_ToolBarHorizontalExtensionButton) << int(Qt::LeftToRight);
        QTest::newRow("toolbar overflow, right to left")
            << int(QStyle::SP_ToolBarHorizontalExtensionButton) << int(Qt::RightToLeft);
        QTest::newRow("arrow forward, right to left") << int(QStyle::SP_ArrowForward) << int(Qt::RightToLeft);
        QTest::newRow("warning") << int(QStyle::SP_MessageBoxWarning) << -1;
    }
    void theIconsAreTheWrappedStylesOwn()
    {
        QFETCH(int, icon);
        QFETCH(int, direction);
        const auto sp = QStyle::StandardPixmap(icon);
        QIcon deferred;
        std::unique_ptr<QStyleOption> option;
        if (direction >= 0) {
            // A toolbar's kind of option, gone before the icon is painted.
            auto button = std::make_unique<QStyleOptionToolButton>();
            button->direction = Qt::LayoutDirection(direction);
            deferred = QApplication::style()->standardIcon(sp, button.get());
            option = std::make_unique<QStyleOption>();
            option->direction = button->direction;
        } else {
            deferred = QApplication::style()->standardIcon(sp);
        }
        QVERIFY(!deferred.isNull());
        const QImage expected = at16(wrapped()->standardIcon(sp, option.get()));
        QVERIFY(!expected.isNull());
        QCOMPARE(at16(deferred), expected);
    }

    void aWidgetGoneBeforeThePaintingStillGetsItsIcon()
    {
        auto widget = std::make_unique<QWidget>();
        const QIcon deferred = QApplication::style()->standardIcon(QStyle::SP_DialogOpenButton, nullptr, widget.get());
        widget.reset();
        QCOMPARE(at16(deferred), at16(wrapped()->standardIcon(QStyle::SP_DialogOpenButton)));
    }
};

QTEST_MAIN(TestDeferredIconStyle)
#include "test_deferred_icon_style.moc"
