// The banner view through the real widget: what it draws, where, and what a
// click opens; and the banner of the real main window showing pushed ads.
#include "ScriptedAdServer.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"

#include "ads/AdRecord.h"
#include "ads/AdTexts.h"
#include "ads/widgets/BannerView.h"
#include "ads/widgets/LinkButton.h"
#include "banner/BuiltInBanner.h"
#include "base/files/BrandingFile.h"
#include "base/files/Folders.h"
#include "base/widgets/Pictures.h"
#include "windows/KibbitView.h"
#include "windows/MainFrame.h"

#include <QBuffer>
#include <QPointer>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

namespace {

// Takes the place of the real opener, so a click starts no browser; it keeps the addresses and
// reports success.
struct RecordingUrls : UrlOpener {
    QStringList opened;
    bool open(const QString& url) override
    {
        opened << url;
        return true;
    }
};

// The view as shown in a window of its own, at a width of the test's choice.
struct Shown {
    // Declared before the window because the view is given a reference to it. Members are
    // destroyed in reverse order, so the window and its view go first.
    RecordingUrls urls;
    QWidget window;
    // A child of the window, which deletes it; the window must therefore be declared before it.
    CBannerView* view;
    explicit Shown(int width = 600, const CBrandingFile* branding = nullptr)
        : view(new CBannerView(urls, branding, &window))
    {
        // Leaves a margin of 10 on each side of the view, and 10 above and below its 40 rows.
        window.resize(width + 20, 60);
        view->setGeometry(10, 10, width, CBannerView::ImageHeight);
        window.show();
    }
    // The grab includes the corner button, so drawnAt has to leave its area out. The fixed format
    // makes pixels comparable.
    QImage drawn() const { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

QImage picture(const QByteArray& image) { return PaletteImage(image, Ad::Width, Ad::Height); }

// True when the view shows the picture with its left edge at x (outside the
// corner button).
bool drawnAt(const Shown& s, const QImage& expected, int left)
{
    const QImage drawn = s.drawn();
    const QRect button = s.view->cornerButton()->geometry();
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (button.contains(x, y)) continue;
            const int ix = x - left;
            // Left and right of the picture the view must show the colour of the picture's first
            // pixel. With the left edge at 100, x 50 gives ix -50 and so the fill colour, while x
            // 100 gives the picture's column 0.
            const QRgb want = ix >= 0 && ix < expected.width() ? expected.pixel(ix, y) : expected.pixel(0, 0);
            // The top byte is set to opaque on the expected side, so only the colours decide.
            if (drawn.pixel(x, y) != (want | 0xFF000000u)) {
                // Names the first pixel that differs, since the caller's QVERIFY would only report
                // false.
                qWarning("pixel %d,%d is %08x, not %08x", x, y, drawn.pixel(x, y), want);
                return false;
            }
        }
    }
    return true;
}

// Builds a branding file in memory from the chunks. The file takes over the buffer when it is
// opened; a null result means it would not open, which the caller checks.
std::unique_ptr<CBrandingFile> brandingWith(const QList<Branding::Chunk>& chunks)
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(Branding::ComposeFile(chunks));
    auto file = std::make_unique<CBrandingFile>();
    if (!file->Open(std::move(buffer))) return nullptr;
    return file;
}

}  // namespace

class TestBannerView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void theBuiltInBanner()
    {
        Shown s;
        const QImage builtIn = picture(BuiltInBannerImage());
        QVERIFY(!builtIn.isNull());
        QCOMPARE(s.view->image(), builtIn);
        QCOMPARE(s.view->backgroundColour(), QColor(builtIn.pixel(0, 0)));
        QCOMPARE(s.view->clickThroughAddress(), AdText::DefaultClickThrough);
        // The view is 600 wide and the picture 400, so its left edge is at (600 - 400) / 2 = 100.
        QVERIFY(drawnAt(s, builtIn, 100));
        // This point is left of the picture, in the filled area: the whole pane is clickable, not
        // just the picture.
        QTest::mouseClick(s.view, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(s.urls.opened, QStringList{AdText::DefaultClickThrough});
    }

    void thePictureIsCentredAndCut_data()
    {
        QTest::addColumn<int>("width");
        // Expected is (width - 400) / 2. At 300 that is -50, so 50 columns are cut off on each
        // side; at 748 it is 174.
        QTest::addColumn<int>("left");
        QTest::newRow("300") << 300 << -50;
        QTest::newRow("399") << 399 << 0;  // integer division, towards zero
        QTest::newRow("400") << 400 << 0;
        // An odd pixel left over goes to the right: (401 - 400) / 2 is 0.
        QTest::newRow("401") << 401 << 0;
        QTest::newRow("748") << 748 << 174;
    }
    void thePictureIsCentredAndCut()
    {
        QFETCH(int, width);
        QFETCH(int, left);
        Shown s(width);
        const QByteArray ad = SampleAd(5);
        s.view->ShowAd(ad);
        QCOMPARE(s.view->imageLeft(), left);
        // The number alone would not show a wrong drawing, so the pixels are compared too,
        // including the cut sides at 300.
        QVERIFY(drawnAt(s, picture(Ad::RecordImage(ad)), left));
    }

    void anAdReplacesPictureAndAddress()
    {
        Shown s;
        QSignalSpy status(s.view, &CBannerView::statusText);
        const QByteArray ad = SampleAd(2, QStringLiteral("https://shop.example/sale"));
        s.view->ShowAd(ad);
        const QImage expected = picture(Ad::RecordImage(ad));
        QCOMPARE(s.view->image(), expected);
        // The background is the palette entry of the first pixel.
        const uchar first = uchar(ad[Ad::ImageOffset + Ad::PaletteBytes]);
        // A palette entry is three bytes, red, green and blue. If the first pixel holds index 7,
        // its colour starts at ImageOffset + 21. The index is read as unsigned, since a plain char
        // above 127 could become a negative offset.
        const int at = Ad::ImageOffset + 3 * first;
        QCOMPARE(s.view->backgroundColour(), QColor(uchar(ad[at]), uchar(ad[at + 1]), uchar(ad[at + 2])));
        QVERIFY(drawnAt(s, expected, 100));
        // The attribute tells whether the view has a cursor of its own; without it, cursor() would
        // return the parent's shape.
        QVERIFY(s.view->testAttribute(Qt::WA_SetCursor));
        QCOMPARE(s.view->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseMove(s.view, QPoint(250, 10));
        // The signal may come only once the event loop has handled the move, so this waits for it.
        QTRY_VERIFY(!status.isEmpty());
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("https://shop.example/sale"));
        QTest::mouseClick(s.view, Qt::LeftButton, {}, QPoint(250, 10));
        QCOMPARE(s.urls.opened, QStringList{QStringLiteral("https://shop.example/sale")});
    }

    // An ad may come without an address. It is shown, but gives no hand cursor, no status text and
    // nothing to open.
    void anAdWithoutAnAddressDoesNothing()
    {
        Shown s;
        QSignalSpy status(s.view, &CBannerView::statusText);
        s.view->ShowAd(SampleAd(1, QString()));
        QVERIFY(s.view->clickThroughAddress().isEmpty());
        QVERIFY(!s.view->testAttribute(Qt::WA_SetCursor));
        QTest::mouseMove(s.view, QPoint(250, 10));
        QTest::mouseClick(s.view, Qt::LeftButton, {}, QPoint(250, 10));
        QVERIFY(s.urls.opened.isEmpty());
        QVERIFY(status.isEmpty());
    }

    // An address counts when its scheme is http or https, in capitals or not, and it names a host.
    // "http:/x" has the scheme but no host, and "/usr/bin/xterm" has no scheme at all.
    void onlyWebAddressesAreOpened_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << QStringLiteral("https://example.org/a?b=c") << true;
        QTest::newRow("http") << QStringLiteral("http://example.org/") << true;
        QTest::newRow("capitals") << QStringLiteral("HTTP://EXAMPLE.ORG/") << true;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("file without scheme") << QStringLiteral("/usr/bin/xterm") << false;
        QTest::newRow("mailto") << QStringLiteral("mailto:someone@example.org") << false;
        QTest::newRow("ftp") << QStringLiteral("ftp://example.org/") << false;
        QTest::newRow("data") << QStringLiteral("data:text/html,<b>x</b>") << false;
        QTest::newRow("no host") << QStringLiteral("http:/x") << false;
        QTest::newRow("plain text") << QStringLiteral("Buy now!") << false;
    }
    void onlyWebAddressesAreOpened()
    {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        // The rule is checked on its own here and again below through a real click, so a view that
        // skipped it would be noticed.
        QCOMPARE(IsWebAddress(address), opened);
        Shown s;
        s.view->ShowAd(SampleAd(0, address));
        QTest::mouseClick(s.view, Qt::LeftButton, {}, QPoint(300, 20));
        // The address must reach the opener unchanged, capitals included.
        QCOMPARE(s.urls.opened, opened ? QStringList{address} : QStringList());
    }

    void onlyALeftClickReleasedOverTheBannerOpens()
    {
        Shown s;
        QTest::mouseClick(s.view, Qt::RightButton, {}, QPoint(300, 20));
        QTest::mousePress(s.view, Qt::LeftButton, {}, QPoint(300, 20));
        // The view is 40 high, so a release at y 60 is below it. Dragging off the banner takes
        // back a press that began on it.
        QTest::mouseRelease(s.view, Qt::LeftButton, {}, QPoint(300, 60));
        QVERIFY(s.urls.opened.isEmpty());
    }

    void theCornerButtonLeadsHome_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 748;
        QTest::newRow("narrow") << 300;
    }
    void theCornerButtonLeadsHome()
    {
        QFETCH(int, width);
        Shown s(width);
        CLinkButton* button = s.view->cornerButton();
        // The button is 18 square with 5 free to the right and below: at a width of 748 it starts
        // at 725 and 725 + 18 + 5 = 748; downwards, 17 + 18 + 5 = 40.
        QCOMPARE(button->geometry(), QRect(width - 23, 40 - 23, 18, 18));
        QCOMPARE(button->picture().size(), QSize(18, 18));
        QCOMPARE(button->statusText(), AdText::HomePage);
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        QSignalSpy status(s.view, &CBannerView::statusText);
        QTest::mouseMove(button, QPoint(9, 9));
        QTRY_VERIFY(!status.isEmpty());
        QCOMPARE(status.last().at(0).toString(), AdText::HomePage);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(9, 9));
        // One entry only: the click on the button must not count as a click on the banner under it
        // as well, which would open the banner's address too.
        QCOMPARE(s.urls.opened, QStringList{AdText::HomePage});
        // It stays in its corner as the pane changes size.
        s.view->resize(width + 100, 40);
        QCOMPARE(button->geometry(), QRect(width + 100 - 23, 17, 18, 18));
    }

    // Picture and link are taken from the branding file separately, so each can be set while the
    // other keeps its default.
    void theBrandingFileSetsTheFirstBanner_data()
    {
        QTest::addColumn<QList<Branding::Chunk>>("chunks");
        QTest::addColumn<bool>("brandedPicture");
        QTest::addColumn<QString>("address");
        const QByteArray image = SampleAdImage(4);
        QTest::newRow("picture and link")
            << QList<Branding::Chunk>{{Branding::BannerImage, image}, {Branding::BannerUrl, "https://acme.example/"}}
            << true << QStringLiteral("https://acme.example/");
        QTest::newRow("picture only") << QList<Branding::Chunk>{{Branding::BannerImage, image}} << true
                                      << AdText::DefaultClickThrough;
        // Bytes after the end of the picture are ignored.
        QTest::newRow("longer picture") << QList<Branding::Chunk>{{Branding::BannerImage, image + "tail"}} << true
                                        << AdText::DefaultClickThrough;
        // An incomplete picture is not used; the built-in one is shown instead.
        QTest::newRow("picture cut short") << QList<Branding::Chunk>{{Branding::BannerImage, image.left(16767)}}
                                           << false << AdText::DefaultClickThrough;
        // A link that is present but empty differs from a missing one: it leaves the banner
        // without an address, whereas a missing one gives the default.
        QTest::newRow("empty link") << QList<Branding::Chunk>{{Branding::BannerUrl, QByteArray()}} << false
                                    << QString();
        QTest::newRow("neither") << QList<Branding::Chunk>{{Branding::AppName, "Acme"}} << false
                                 << AdText::DefaultClickThrough;
    }
    void theBrandingFileSetsTheFirstBanner()
    {
        QFETCH(QList<Branding::Chunk>, chunks);
        QFETCH(bool, brandedPicture);
        QFETCH(QString, address);
        const std::unique_ptr<CBrandingFile> file = brandingWith(chunks);
        QVERIFY(file);
        Shown s(600, file.get());
        QCOMPARE(s.view->image(), picture(brandedPicture ? SampleAdImage(4) : BuiltInBannerImage()));
        QCOMPARE(s.view->clickThroughAddress(), address);
        // The hand cursor follows the address from the start, also before any ad has been shown.
        QCOMPARE(s.view->testAttribute(Qt::WA_SetCursor), !address.isEmpty());
    }

    void theMainWindowShowsPushedAds()
    {
        // A branding file beside the program names the first banner.
        QTemporaryDir program;
        AppFolders::overrideProgramFolder(program.path());
        const auto restore = qScopeGuard([] { AppFolders::overrideProgramFolder(QString()); });
        {
            QFile f(program.filePath(QStringLiteral("PLConfig.cfg")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(Branding::ComposeFile(
                {{Branding::BannerImage, SampleAdImage(6)}, {Branding::BannerUrl, "https://acme.example/"}}));
        }
        TestApp t;
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        QPointer<CMainFrame> frame;
        t.ui.onCreateMainWindow = [&] {
            frame = new CMainFrame(t.windows());
            frame->show();
            return true;
        };
        CKibbitApp::Options o;
        const QHostAddress address(QStringLiteral("127.0.4.10"));
        o.listenAddress = address;
        QVERIFY(t.start(o));
        const auto close = qScopeGuard([&] {
            if (frame) frame->closeForExit();
            QTRY_VERIFY(frame.isNull());
        });
        auto* banner = qobject_cast<CBannerView*>(frame->mainView()->banner());
        QVERIFY(banner);
        QCOMPARE(banner->image(), picture(SampleAdImage(6)));
        QCOMPARE(banner->clickThroughAddress(), QStringLiteral("https://acme.example/"));
        // The pane across the main view: left 6, top 6, the width less 12, 40 high.
        QCOMPARE(banner->geometry(), QRect(6, 6, frame->mainView()->width() - 12, 40));

        const QByteArray ad = SampleAd(7, QStringLiteral("https://shop.example/"));
        QCOMPARE(ScriptedAdServer().push(address, "shop.AD", ad, true), std::optional<bool>(false));
        QCOMPARE(banner->image(), picture(Ad::RecordImage(ad)));
        QCOMPARE(banner->clickThroughAddress(), QStringLiteral("https://shop.example/"));
        QVERIFY(QFile::exists(AppFolders::adsFolder() + QStringLiteral("/shop.AD")));

        QTest::mouseMove(banner, QPoint(banner->width() / 2, 10));
        QTRY_COMPARE(frame->statusBar()->currentMessage(), QStringLiteral("https://shop.example/"));
        // The next ad has no address: under the pointer, the status bar no
        // longer names the last one's.
        QCOMPARE(ScriptedAdServer().push(address, "plain.AD", SampleAd(8, QString()), true),
                 std::optional<bool>(false));
        QVERIFY(banner->clickThroughAddress().isEmpty());
        QTest::mouseMove(banner, QPoint(banner->width() / 2 + 7, 12));
        QTRY_COMPARE(frame->statusBar()->currentMessage(), QString());
        QTest::mouseMove(banner->cornerButton(), QPoint(5, 5));
        QTRY_COMPARE(frame->statusBar()->currentMessage(), AdText::HomePage);
    }
};

QTEST_MAIN(TestBannerView)
#include "test_banner_view.moc"
