// A distributor pushes pictures with parlino-adpush to a real running
// parlino on a private X display; what the banner shows is read back from
// the screen, and a click on it opens the ad's address in "the browser".
//
// Run with PARLINO_SCREENSHOT_DIR=folder to keep pictures of the main window
// with its built-in banner and with a pushed ad.
#include "AdPush.h"
#include "DesktopSession.h"
#include "ScreenPictures.h"

#include "banner/BuiltInBanner.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTest>

namespace {

const QString kAddress = QStringLiteral("127.0.6.40");
constexpr int kStartMs = 30000;

struct Run {
    int code = -1;
    QString out, err;
};

Run adpush(const QStringList& args)
{
    QProcess p;
    p.start(BinDir() + QStringLiteral("/parlino-adpush"), args);
    Run r;
    if (!p.waitForStarted(5000)) return r;
    if (!p.waitForFinished(30000)) p.kill();
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// A picture of a plain colour on the left and stripes on the right, in the
// proportions of a banner.
QImage adPicture()
{
    QImage image(800, 80, QImage::Format_RGB32);
    image.fill(QColor(250, 20, 200));
    QPainter p(&image);
    for (int x = 400; x < 800; x += 16) p.fillRect(x, 0, 8, 80, QColor(20, 200, 90));
    p.fillRect(300, 20, 60, 40, QColor(255, 255, 0));
    return image;
}

}  // namespace

class TestBannerAds : public QObject
{
    Q_OBJECT
    DesktopSession m_session;
    QTemporaryDir m_dir;

    // A picture of the window as the X server shows it, taken by this test
    // program started again in its grabbing mode on the session's display.
    QImage grab(const QString& window, const QString& keepAs = QString())
    {
        const QString path = m_dir.filePath(QStringLiteral("grab.png"));
        QFile::remove(path);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_session.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--grab"), window, path});
        if (!p.waitForFinished(20000) || p.exitCode() != 0) return QImage();
        QImage image(path);
        const QString keep = qEnvironmentVariable("PARLINO_SCREENSHOT_DIR");
        if (!keep.isEmpty() && !keepAs.isEmpty()) image.save(keep + QLatin1Char('/') + keepAs);
        return image;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        if (!m_session.start(&why)) QSKIP(qPrintable(why));
    }

    void aPushedPictureAppearsInTheBanner()
    {
        ProgramRun ann(m_session, QStringLiteral("ann"));
        ann.writeSettings({{"EmailAddress", "ann@example.org"}, {"NickName", "Ann"}, {"useDirectory", "0"}});
        // Nothing on this desktop knows a browser but ours, which notes what it was asked to open.
        const QString opened = m_dir.filePath(QStringLiteral("opened.txt"));
        const QString browser = m_dir.filePath(QStringLiteral("browser"));
        {
            QFile f(browser);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.toLocal8Bit() + "'\n");
        }
        QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(m_dir.filePath(QStringLiteral("xdg")));
        qputenv("BROWSER", browser.toLocal8Bit());
        qputenv("XDG_DATA_DIRS", m_dir.filePath(QStringLiteral("xdg")).toLocal8Bit());
        qputenv("XDG_CONFIG_DIRS", m_dir.filePath(QStringLiteral("xdg")).toLocal8Bit());
        QVERIFY(ann.start(BinDir() + QStringLiteral("/parlino"), {QStringLiteral("--listen-address"), kAddress}));
        const QString window = m_session.waitForWindow(QStringLiteral(" - Parlino$"), kStartMs);
        QVERIFY2(!window.isEmpty(), "the main window did not open");
        QTest::qWait(500);  // the first paint

        // The built-in banner, centred in the pane, the pane around it in its first colour.
        const QImage builtIn = AsShownInBanner(BuiltInBannerImage());
        const QPoint at = FindPicture(grab(window, QStringLiteral("banner-builtin.png")), builtIn);
        QVERIFY2(at.x() >= 0, "the built-in banner is not on the screen");

        const QString picture = m_dir.filePath(QStringLiteral("spring.png"));
        QVERIFY(adPicture().save(picture));
        const Run push =
            adpush({QStringLiteral("--url"), QStringLiteral("https://shop.example/spring"), kAddress, picture});
        QCOMPARE(push.code, 0);
        QVERIFY2(push.out.startsWith(QStringLiteral("Sent the ad \"spring-")), qPrintable(push.out));
        const QImage expected = AsShownInBanner(AdPush::BannerImage(adPicture()));
        QImage screen;
        QTRY_VERIFY_WITH_TIMEOUT(FindPicture(screen = grab(window), expected) == at, 10000);
        grab(window, QStringLiteral("banner-ad.png"));
        // Left of the picture, the pane has the colour of its first pixel.
        QCOMPARE(screen.pixelColor(at.x() - 3, at.y() + 20), QColor(expected.pixel(0, 0)));
        const QStringList cached =
            QDir(ann.home() + QStringLiteral("/data/Parlino/Ads")).entryList({QStringLiteral("spring-*.AD")});
        QCOMPARE(cached.size(), 1);

        // The same ad again: the program has it and shows its stored copy.
        const Run again =
            adpush({QStringLiteral("--url"), QStringLiteral("https://shop.example/spring"), kAddress, picture});
        QCOMPARE(again.code, 0);
        QVERIFY2(again.out.contains(QStringLiteral("already had the ad \"") + cached[0]), qPrintable(again.out));

        // A click on the banner opens the ad's address.
        QVERIFY(m_session.click(window, at.x() + 100, at.y() + 20));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(opened), 15000);
        QFile f(opened);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("https://shop.example/spring\n"));

        QVERIFY(ann.terminate());
    }
};

int main(int argc, char** argv)
{
    // The grabbing mode: a picture of one window of the display in DISPLAY.
    if (argc == 4 && qstrcmp(argv[1], "--grab") == 0) {
        QGuiApplication app(argc, argv);
        QScreen* screen = QGuiApplication::primaryScreen();
        const QPixmap shot = screen ? screen->grabWindow(WId(QByteArray(argv[2]).toULongLong())) : QPixmap();
        return !shot.isNull() && shot.save(QString::fromLocal8Bit(argv[3])) ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    TestBannerAds test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_banner_ads.moc"
