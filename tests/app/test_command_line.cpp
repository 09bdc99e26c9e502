/*
 * Feeds argument lists to ParseCommandLine and checks the outcome it reports. The table gives the
 * arguments, the program name first, with the outcome, listen address and list file expected from
 * them. Options are compared only when the program is to run; for help, version and errors there
 * must be a message instead. A separate test pins the wording of the usage line.
 */
#include "app/CommandLine.h"

#include <QDir>
#include <QTest>

class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        // Kept as an int in the table; parse() casts the parsed outcome the same way before
        // comparing.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QString>("list");
        using O = CommandLine::Outcome;
        QTest::newRow("plain") << QStringList{"parlino"} << int(O::Run) << ""
                               << "";
        QTest::newRow("list") << QStringList{"parlino", "/tmp/friends.pnl"} << int(O::Run) << ""
                              << "/tmp/friends.pnl";
        // A relative name comes back absolute, resolved against the directory the test runs in.
        QTest::newRow("relative list") << QStringList{"parlino", "friends.pnl"} << int(O::Run) << ""
                                       << QDir::current().absoluteFilePath("friends.pnl");
        QTest::newRow("listen") << QStringList{"parlino", "--listen-address", "127.0.0.2"} << int(O::Run) << "127.0.0.2"
                                << "";
        // The value may also be joined to the option by an equals sign, and a list may still
        // follow it.
        QTest::newRow("listen=") << QStringList{"parlino", "--listen-address=127.0.0.3", "/x.pnl"} << int(O::Run)
                                 << "127.0.0.3"
                                 << "/x.pnl";
        QTest::newRow("bad address") << QStringList{"parlino", "--listen-address", "nowhere"} << int(O::Error) << ""
                                     << "";
        // A well-formed address, but of the wrong family: it ends in an error just as "nowhere"
        // does.
        QTest::newRow("IPv6 refused") << QStringList{"parlino", "--listen-address", "::1"} << int(O::Error) << ""
                                      << "";
        QTest::newRow("two lists") << QStringList{"parlino", "a.pnl", "b.pnl"} << int(O::Error) << ""
                                   << "";
        QTest::newRow("unknown option") << QStringList{"parlino", "--frobnicate"} << int(O::Error) << ""
                                        << "";
        QTest::newRow("help") << QStringList{"parlino", "--help"} << int(O::ShowHelp) << ""
                              << "";
        QTest::newRow("version") << QStringList{"parlino", "--version"} << int(O::ShowVersion) << ""
                                 << "";
    }
    void helpNamesTheProgramAsItsManualPageDoes()
    {
        // The program is named by its full path here, yet the usage line must begin with the bare
        // name.
        const CommandLine cl = ParseCommandLine({QStringLiteral("/usr/bin/parlino"), QStringLiteral("--help")});
        QVERIFY(cl.message.startsWith(QStringLiteral("Usage: parlino [--listen-address ADDR] [LIST.pnl]\n")));
        QVERIFY(cl.message.contains(QStringLiteral("--listen-address <ADDR>")));
    }
    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(int, outcome);
        QFETCH(QString, listen);
        QFETCH(QString, list);
        const CommandLine cl = ParseCommandLine(args);
        QCOMPARE(int(cl.outcome), outcome);
        if (cl.outcome == CommandLine::Outcome::Run) {
            // An address that was not given is null, and stands as an empty string to match the
            // rows that leave it blank.
            QCOMPARE(cl.options.listenAddress.isNull() ? QString() : cl.options.listenAddress.toString(), listen);
            QCOMPARE(cl.options.listFile, list);
        } else {
            QVERIFY(!cl.message.isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
