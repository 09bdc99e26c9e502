// parlino-adpush as a distributor runs it, against the program's own ad
// delivery listening on loopback.
#include "AdPush.h"

#include "ads/AdDelivery.h"
#include "ads/AdRecord.h"
#include "base/widgets/Pictures.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The tests use this loopback address for both ends: initTestCase makes it the listening address,
// and each run of the tool gets it as HOST.
const QString kAddress = QStringLiteral("127.0.4.20");

// What one run of the tool left behind. The code stays -1 when the program could not be started,
// so such a run never matches the 0, 1 or 2 that the tests expect.
struct Run {
    int code = -1;
    QString out, err;
};

// A picture with a plain left half and a striped right half.
QImage samplePicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(250, 20, 200));
    QPainter p(&image);
    // Stripes are 4 wide and 8 apart, starting in the middle. At a width of 800 the first covers x
    // 400 to 403; halved to 400 wide it covers 200 and 201, which is why the push test looks at x
    // 201 for the stripe colour.
    for (int x = width / 2; x < width; x += 8) p.fillRect(x, 0, 4, height, QColor(20, 200, 90));
    return image;
}

}  // namespace

class TestAdPush : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Built from m_dir, so it has to stay declared after it: members are initialised in the order
    // of their declaration.
    QString m_cache = m_dir.filePath(QStringLiteral("Ads"));
    std::unique_ptr<AdDelivery> m_delivery;
    // The records from adDelivered, in order of arrival; init empties it, so the counts hold for
    // one test.
    QList<QByteArray> m_shown;
    QString m_picture;

    // Runs the tool with the event loop going, so the delivery answers it.
    Run adpush(const QStringList& args)
    {
        QProcess p;
        // The folder of the built programs comes from the environment. Without PARLINO_BIN_DIR the
        // path is just "/parlino-adpush", and the run normally ends with code -1.
        p.start(qEnvironmentVariable("PARLINO_BIN_DIR") + QStringLiteral("/parlino-adpush"), args);
        Run r;
        if (!p.waitForStarted(5000)) return r;
        // The delivery lives in this thread, so a blocking waitForFinished would keep it from
        // answering and the tool would wait in vain. A run still going after 20 seconds is killed.
        if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 20000)) p.kill();
        // A crashed process has no meaningful exit code, so it is turned into -1.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_picture = m_dir.filePath(QStringLiteral("summer sale.png"));
        QVERIFY(samplePicture(800, 80).save(m_picture));
    }

    void init()
    {
        m_shown.clear();
        QDir(m_cache).removeRecursively();
        m_delivery = std::make_unique<AdDelivery>(AdDelivery::Context{nullptr, [this] { return m_cache; }});
        connect(m_delivery.get(), &AdDelivery::adDelivered, this, [this](const QByteArray& r) { m_shown << r; });
        QVERIFY(m_delivery->CreateAdListener(QHostAddress(kAddress), 18233));
    }
    void cleanup() { m_delivery.reset(); }

    void pushesAPictureAndThenFindsItStored()
    {
        const Run first =
            adpush({QStringLiteral("--url"), QStringLiteral("https://shop.example/"), kAddress, m_picture});
        QCOMPARE(first.code, 0);
        // Only the start of the name is compared, because the part after the dash depends on the
        // contents of the record.
        QVERIFY2(first.out.startsWith(QStringLiteral("Sent the ad \"summer_sale-")), qPrintable(first.out));
        QCOMPARE(m_shown.size(), 1);
        const QByteArray record = m_shown[0];
        QCOMPARE(Ad::ClickThroughAddress(record), QStringLiteral("https://shop.example/"));
        // The picture fitted into 400 x 40: the same proportions, so it fills it.
        const QImage shown = PaletteImage(Ad::RecordImage(record), Ad::Width, Ad::Height);
        // One point from the plain left half and one from the first stripe. Both colours must come
        // back exactly, so the palette has to hold them unchanged.
        QCOMPARE(shown.pixelColor(10, 20), QColor(250, 20, 200));
        QCOMPARE(shown.pixelColor(201, 20), QColor(20, 200, 90));
        const QStringList files = QDir(m_cache).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY(files[0].endsWith(QStringLiteral(".AD")));
        QVERIFY(first.err.contains(QStringLiteral("800 x 80")));  // said it was fitted

        // The same picture and address give the same record and so the same default name. The tool
        // then reports the ad as already there, under the name of the file found in the cache.
        const Run again =
            adpush({QStringLiteral("--url"), QStringLiteral("https://shop.example/"), kAddress, m_picture});
        QCOMPARE(again.code, 0);
        QVERIFY2(again.out.contains(QStringLiteral("already had the ad \"") + files[0]), qPrintable(again.out));
        // An ad that is already stored is still shown again, with exactly the same bytes as the
        // first time.
        QCOMPARE(m_shown.size(), 2);
        QCOMPARE(m_shown[1], record);

        // Another address is another ad.
        const Run other =
            adpush({QStringLiteral("--url"), QStringLiteral("https://shop.example/b"), kAddress, m_picture});
        QCOMPARE(other.code, 0);
        QVERIFY(other.out.startsWith(QStringLiteral("Sent")));
        // The address is part of the record, so changing it changes the default name, and a second
        // file appears beside the first.
        QCOMPARE(QDir(m_cache).entryList(QDir::Files).size(), 2);
    }

    void aPhotoKeepsItsPlainAreasPlain()
    {
        // Far more than 256 colours: a gradient right of a plain band.
        QImage photo(400, 40, QImage::Format_RGB32);
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 400; ++x) {
                // The left 60 columns have one colour; the rest varies with x and y, so the
                // picture has to be reduced to a palette of at most 256 entries.
                photo.setPixel(x, y, x < 60 ? qRgb(43, 29, 79) : qRgb((x * 7) % 256, (y * 6 + x) % 256, (x * y) % 256));
            }
        }
        const QString path = m_dir.filePath(QStringLiteral("photo.png"));
        QVERIFY(photo.save(path));
        QCOMPARE(adpush({kAddress, path}).code, 0);
        QCOMPARE(m_shown.size(), 1);
        const QByteArray image = Ad::RecordImage(m_shown[0]);
        // Undithered: the band is one palette entry, close to its colour, so
        // the pane filled with the first pixel's colour meets it without a seam.
        const char first = image[Ad::PaletteBytes];
        // After the palette come the pixels, one byte each, row by row, 400 to a row. The pixel at
        // x 5, y 2 is at PaletteBytes + 805.
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 60; ++x) QCOMPARE(image[Ad::PaletteBytes + y * 400 + x], first);
        }
        const QColor band = PaletteImage(image, Ad::Width, Ad::Height).pixelColor(0, 0);
        // The three channel differences are added up. A band stored as (45, 33, 80) would give 2 +
        // 4 + 1 = 7 and pass.
        QVERIFY(qAbs(band.red() - 43) + qAbs(band.green() - 29) + qAbs(band.blue() - 79) <= 12);
        // And the gradient keeps many of its colours.
        QSet<char> used;
        // Collects the distinct palette indexes in use. A byte allows 256, and more than 200 must
        // occur, so the plain band may not be bought with a coarse gradient.
        for (int i = Ad::PaletteBytes; i < image.size(); ++i) used.insert(image[i]);
        QVERIFY(used.size() > 200);
    }

    // Covers the options the other tests leave out. Without --url the record carries an empty
    // address, and the name given is used as it stands, both in the message and for the stored
    // file.
    void namesItsAdAndSendsItPlain()
    {
        const Run r = adpush({QStringLiteral("--no-compress"), QStringLiteral("--name"), QStringLiteral("plain.AD"),
                              QStringLiteral("--port"), QStringLiteral("18233"), kAddress, m_picture});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("Sent the ad \"plain.AD\" to 127.0.4.20; it is shown now.\n"));
        QCOMPARE(m_shown.size(), 1);
        QVERIFY(Ad::ClickThroughAddress(m_shown[0]).isEmpty());
        QVERIFY(QFile::exists(m_cache + QStringLiteral("/plain.AD")));
    }

    void defaultNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("plain") << QStringLiteral("/pics/spring.png") << QByteArray("spring-");
        // Each accented letter and the space become one underscore, one per character and not per
        // UTF-8 byte: É, t, é, space give "_t__".
        QTest::newRow("spaces and accents") << QStringLiteral("Été 2026.jpeg") << QByteArray("_t__2026-");
        // Leading dots are dropped, so the stored file is not a hidden one.
        QTest::newRow("hidden") << QStringLiteral("..hidden.png") << QByteArray("hidden-");
        // Nothing is left once the extension is gone, so "ad" takes the place of the name.
        QTest::newRow("nothing left") << QStringLiteral(".png") << QByteArray("ad-");
        // The part taken from the file name is cut to 40 characters.
        QTest::newRow("long") << (QString(100, QLatin1Char('x')) + QStringLiteral(".png")) << QByteArray(40, 'x') + '-';
    }
    void defaultNames()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, start);
        const QByteArray record = Ad::BuildRecord(QString(), QByteArray(Ad::ImageBytes, '\0'));
        const QByteArray name = AdPush::DefaultName(path, record);
        QVERIFY2(name.startsWith(start) && name.endsWith(".AD"), name.constData());
        // After the start come 8 characters that depend on the record and the 3 of ".AD"; for
        // "spring-" that makes 7 + 8 + 3 = 18.
        QCOMPARE(name.size(), start.size() + 8 + 3);
        QVERIFY(Ad::IsBareFileName(name));
        // Another ad, another name; the same ad, the same name.
        QCOMPARE(AdPush::DefaultName(path, record), name);
        QVERIFY(AdPush::DefaultName(path, Ad::BuildRecord(QStringLiteral("https://x.example/"), {})) != name);
    }

    // An empty last argument stands for the sample picture, which the test puts in. Code 2 goes
    // with input the tool turns down, code 1 with a delivery that failed.
    void saysWhatWentWrong_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no image") << QStringList{kAddress} << 2 << QStringLiteral("give HOST and IMAGE");
        QTest::newRow("unreadable image") << QStringList{kAddress, QStringLiteral("/nonexistent.png")} << 2
                                          << QStringLiteral("cannot read the picture");
        QTest::newRow("bad name") << QStringList{QStringLiteral("--name"), QStringLiteral("../x.AD"), kAddress, {}} << 2
                                  << QStringLiteral("is not a usable ad name");
        QTest::newRow("long name") << QStringList{QStringLiteral("--name"), QString(64, QLatin1Char('n')), kAddress, {}}
                                   << 2 << QStringLiteral("is not a usable ad name");
        QTest::newRow("bad port") << QStringList{QStringLiteral("--port"), QStringLiteral("70000"), kAddress, {}} << 2
                                  << QStringLiteral("is not a port number");
        QTest::newRow("long address") << QStringList{QStringLiteral("--url"),
                                                     QString(300, QLatin1Char('u')),
                                                     kAddress,
                                                     {}}
                                      << 2 << QStringLiteral("longer than 255 bytes");
        QTest::newRow("nobody listening")
            << QStringList{QStringLiteral("--port"), QStringLiteral("18299"), kAddress, {}} << 1
            << QStringLiteral("cannot connect");
    }
    void saysWhatWentWrong()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        if (!args.isEmpty() && args.last().isEmpty()) args.last() = m_picture;
        const Run r = adpush(args);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // Whatever the reason, nothing may have reached the delivery.
        QVERIFY(m_shown.isEmpty());
    }

    // An address of another kind is only warned about on the error output: the ad is still sent
    // and shown, and the code is 0.
    void warnsOfAnAddressThatWillNotOpen()
    {
        const Run r = adpush({QStringLiteral("--url"), QStringLiteral("javascript:alert(1)"), kAddress, m_picture});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.contains(QStringLiteral("not an http or https address")), qPrintable(r.err));
        QCOMPARE(m_shown.size(), 1);
    }

    void reportsARefusal()
    {
        // A stored copy that went bad: the program closes without a reply.
        const Run first = adpush({QStringLiteral("--name"), QStringLiteral("bad.AD"), kAddress, m_picture});
        QCOMPARE(first.code, 0);
        QFile cut(m_cache + QStringLiteral("/bad.AD"));
        // Cutting the stored file to 10 bytes leaves the name in the cache with contents that are
        // no longer a whole record. Pushing the same ad under that name must then fail with code
        // 1.
        QVERIFY(cut.resize(10));
        const Run r = adpush({QStringLiteral("--name"), QStringLiteral("bad.AD"), kAddress, m_picture});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("without a reply")), qPrintable(r.err));
    }
};

QTEST_MAIN(TestAdPush)
#include "test_adpush.moc"
