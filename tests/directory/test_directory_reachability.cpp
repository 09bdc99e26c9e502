// Whether the directory server answers, as the user is told of it: the
// state after a run of events of the worker (the server it sends to, bursts
// used up unanswered) and of the reply socket (datagrams of the server).
#include "directory/DirectoryReachability.h"

#include <QTest>

using State = DirectoryReachability::State;

Q_DECLARE_METATYPE(State)

class TestDirectoryReachability : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Events: "serve HOST" (the server sent to now, "-" for none), "burst T"
    // (a burst begun at T ended unanswered), "reply T" (a datagram at T).
    void events_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<State>("state");
        QTest::addColumn<int>("changes");  // told to the user
        QTest::addColumn<bool>("answersAgain");
        QTest::addColumn<QString>("server");
        QTest::newRow("nothing known") << QStringList{"serve a:1"} << State::Unknown << 0 << false << QString();
        QTest::newRow("answers from the start")
            << QStringList{"serve a:1", "reply 10"} << State::Answering << 0 << false << "a:1";
        QTest::newRow("the first burst unanswered")
            << QStringList{"serve a:1", "burst 10"} << State::Silent << 1 << false << "a:1";
        QTest::newRow("said once for many bursts")
            << QStringList{"serve a:1", "burst 10", "burst 10", "burst 70"} << State::Silent << 1 << false << "a:1";
        QTest::newRow("another request answered during the burst")
            << QStringList{"serve a:1", "reply 12", "burst 10"} << State::Answering << 0 << false << "a:1";
        QTest::newRow("an answer from before the burst")
            << QStringList{"serve a:1", "reply 5", "burst 10"} << State::Silent << 1 << false << "a:1";
        QTest::newRow("answers again") << QStringList{"serve a:1", "burst 10", "reply 75"} << State::Answering << 2
                                       << true << "a:1";
        QTest::newRow("silent again later")
            << QStringList{"serve a:1", "burst 10", "reply 75", "burst 135"} << State::Silent << 3 << false << "a:1";
        QTest::newRow("another server starts unknown")
            << QStringList{"serve a:1", "burst 10", "serve b:2"} << State::Unknown << 2 << false << QString();
        QTest::newRow("another server, silent too")
            << QStringList{"serve a:1", "burst 10", "serve b:2", "burst 20"} << State::Silent << 3 << false << "b:2";
        QTest::newRow("directory services off")
            << QStringList{"serve a:1", "burst 10", "serve -", "burst 20"} << State::Unknown << 2 << false << QString();
        QTest::newRow("the same server again changes nothing")
            << QStringList{"serve a:1", "burst 10", "serve a:1"} << State::Silent << 1 << false << "a:1";
    }
    void events()
    {
        QFETCH(QStringList, events);
        QFETCH(State, state);
        QFETCH(int, changes);
        QFETCH(bool, answersAgain);
        QFETCH(QString, server);
        DirectoryReachability r;
        for (const QString& e : events) {
            const QString verb = e.section(QLatin1Char(' '), 0, 0);
            const QString arg = e.section(QLatin1Char(' '), 1);
            if (verb == QLatin1String("serve")) r.serving(arg == QLatin1String("-") ? QString() : arg);
            if (verb == QLatin1String("burst")) r.burstUnanswered(arg.toLongLong());
            if (verb == QLatin1String("reply")) r.replied(arg.toLongLong());
        }
        const DirectoryReachability::Report report = r.report();
        QCOMPARE(report.state, state);
        QCOMPARE(int(report.change), changes);
        QCOMPARE(report.answersAgain, answersAgain);
        QCOMPARE(report.server, server);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryReachability)
#include "test_directory_reachability.moc"
