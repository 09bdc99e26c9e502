// Sizes as people read them: units of 1,024 with one decimal (as the desktops name them: kB, MB, GB), the exact
// count grouped as the user's language groups digits, and the count alone
// where a unit would say nothing more.
#include "base/text/DataSize.h"

#include <QLocale>
#include <QTest>

class DataSizeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void readable_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("shortText");
        QTest::addColumn<QString>("readable");
        QTest::newRow("none") << "en_US" << qint64(0) << "0 bytes"
                              << "0 bytes";
        QTest::newRow("one") << "en_US" << qint64(1) << "1 byte"
                             << "1 byte";
        QTest::newRow("just under a KB") << "en_US" << qint64(1023) << "1,023 bytes"
                                         << "1,023 bytes";
        QTest::newRow("a KB") << "en_US" << qint64(1024) << "1.0 kB"
                              << "1.0 kB (1,024 bytes)";
        QTest::newRow("thirty million") << "en_US" << qint64(30'000'000) << "28.6 MB"
                                        << "28.6 MB (30,000,000 bytes)";
        QTest::newRow("past 4 GB") << "en_US" << qint64(5'000'000'000) << "4.7 GB"
                                   << "4.7 GB (5,000,000,000 bytes)";
        QTest::newRow("German digits") << "de_DE" << qint64(30'000'000) << "28,6 MB"
                                       << "28,6 MB (30.000.000 bytes)";
    }
    void readable()
    {
        QFETCH(QString, locale);
        QFETCH(qint64, bytes);
        QFETCH(QString, shortText);
        QFETCH(QString, readable);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(ShortDataSize(bytes), shortText);
        QCOMPARE(ReadableDataSize(bytes), readable);
        QCOMPARE(DataSizeProgress(0, bytes), QStringLiteral("0 bytes of ") + readable);
    }
};

QTEST_GUILESS_MAIN(DataSizeTest)
#include "test_data_size.moc"
