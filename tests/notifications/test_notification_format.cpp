// How a notification's texts are made from what a peer sent.
#include "notifications/DesktopNotifier.h"
#include "notifications/NotificationText.h"

#include <QTest>

using namespace NotificationFormat;

// Checks OneLine, BodyForService and Sender as plain functions from text to text, with no bus or
// service. Qt Test pairs each slot with the _data slot of the same name and runs it once per row,
// so the two names must change together.
class TestNotificationFormat : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void oneLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("hello") << 10 << QStringLiteral("hello");
        // Whitespace runs shrink to one space and the ends are trimmed before the limit counts:
        // these 11 units exceed 10, yet the 5 left are not cut.
        QTest::newRow("breaks and tabs") << QStringLiteral(" a\r\n\tb  c \n") << 10 << QStringLiteral("a b c");
        // ESC becomes a space; the trailing DEL does too and is then trimmed.
        QTest::newRow("control characters") << QStringLiteral("a\x1b[31mb\x7f") << 10 << QStringLiteral("a [31mb");
        QTest::newRow("exactly the length") << QStringLiteral("abcde") << 5 << QStringLiteral("abcde");
        // The ellipsis counts towards the limit: 4 units kept plus 1 makes 5.
        QTest::newRow("cut with an ellipsis") << QStringLiteral("abcdef") << 5 << QStringLiteral("abcd\u2026");
        // U+1F600 is two UTF-16 units; half of it would show as a box.
        QTest::newRow("not inside a pair") << QStringLiteral("abc\U0001F600def") << 5 << QStringLiteral("abc\u2026");
        // The override leaves a space behind, so its neighbours do not join.
        QTest::newRow("bidi override dropped") << QStringLiteral("a\u202Eb") << 5 << QStringLiteral("a b");
        QTest::newRow("empty") << QString() << 5 << QString();
    }
    void oneLine()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, expected);
        QCOMPARE(OneLine(text, max), expected);
    }

    void escaping()
    {
        // The flag says whether the service reads markup; only then are all five characters
        // escaped.
        QCOMPARE(BodyForService(QStringLiteral("<i>&\"'"), true), QStringLiteral("&lt;i&gt;&amp;&quot;&#39;"));
        QCOMPARE(BodyForService(QStringLiteral("<i>&\"'"), false), QStringLiteral("<i>&\"'"));
    }

    void sender_data()
    {
        QTest::addColumn<QString>("nick");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        QTest::newRow("both") << QStringLiteral("Bob") << QStringLiteral("bob@x") << QStringLiteral("Bob (bob@x)");
        QTest::newRow("no nick") << QString() << QStringLiteral("bob@x") << QStringLiteral("bob@x");
        QTest::newRow("no id") << QStringLiteral("Bob") << QString() << QStringLiteral("Bob");
        // The comparison ignores case, and the nick's spelling is the one shown.
        QTest::newRow("the same") << QStringLiteral("BOB@x") << QStringLiteral("bob@x") << QStringLiteral("BOB@x");
        // Only the nick is cut, to 64 units with its ellipsis, so the id stays readable.
        QTest::newRow("long nick cut") << QString(100, QLatin1Char('n')) << QStringLiteral("b")
                                       << QString(63, QLatin1Char('n')) + QChar(0x2026) + QStringLiteral(" (b)");
    }
    void sender()
    {
        QFETCH(QString, nick);
        QFETCH(QString, id);
        QFETCH(QString, expected);
        QCOMPARE(Sender(nick, id), expected);
    }
};

QTEST_GUILESS_MAIN(TestNotificationFormat)
#include "test_notification_format.moc"
