/*
 * Turns the argument list into one CommandLine result without printing or exiting, so the caller
 * acts on the outcome. Checks run in a fixed order and the first match returns: a parse error,
 * help, version, a bad listen address, too many lists. Only when none of them applies does the
 * outcome stay Run, with the options filled in.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QFileInfo>

// The first element of arguments must be the program name, because QCommandLineParser skips it.
CommandLine ParseCommandLine(const QStringList& arguments)
{
    CommandLine result;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Parlino: private chat between people who know each other's Parlino ID."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version."));
    const QCommandLineOption listen(
        QStringLiteral("listen-address"),
        QStringLiteral("Bind every socket to this IPv4 address and use it as this machine's address "
                       "(for several instances on one machine: 127.0.0.2, 127.0.0.3 ...)."),
        QStringLiteral("ADDR"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(listen);
    parser.addPositionalArgument(QStringLiteral("LIST.pnl"), QStringLiteral("A contact list to open."),
                                 QStringLiteral("[LIST.pnl]"));
    // parse() reports an unknown option or a missing value by returning false, where process()
    // would end the program itself.
    if (!parser.parse(arguments)) {
        result.outcome = CommandLine::Outcome::Error;
        result.message = parser.errorText();
        return result;
    }
    if (parser.isSet(help)) {
        result.outcome = CommandLine::Outcome::ShowHelp;
        // Help comes before any application object exists, so the parser
        // cannot know the program's name: the usage line is ours.
        QString text = parser.helpText();
        const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
        // Only the text before the first line break is replaced, so the parser's description and
        // option list stay below the new usage line.
        text.replace(0, firstLineEnd, QStringLiteral("Usage: parlino [--listen-address ADDR] [LIST.pnl]"));
        result.message = text;
        return result;
    }
    if (parser.isSet(version)) {
        result.outcome = CommandLine::Outcome::ShowVersion;
        // PARLINO_VERSION has to be a string literal macro, since QStringLiteral accepts nothing
        // else.
        result.message = QStringLiteral("Parlino %1\n").arg(QStringLiteral(PARLINO_VERSION));
        return result;
    }
    if (parser.isSet(listen)) {
        const QHostAddress address(parser.value(listen));
        // QHostAddress does not resolve names, so "localhost" gives a null address and is refused;
        // "::1" parses but fails the IPv4 test.
        if (address.isNull() || address.protocol() != QAbstractSocket::IPv4Protocol) {
            result.outcome = CommandLine::Outcome::Error;
            result.message = QStringLiteral("--listen-address needs an IPv4 address such as 127.0.0.2, not \"%1\".")
                                 .arg(parser.value(listen));
            return result;
        }
        result.options.listenAddress = address;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        result.outcome = CommandLine::Outcome::Error;
        result.message = QStringLiteral("Only one contact list can be opened at a time.");
        return result;
    }
    // A relative path is fixed against the current folder now: friends.pnl given in /home/x
    // becomes /home/x/friends.pnl. Whether the file exists is not checked here.
    if (!positional.isEmpty()) result.options.listFile = QFileInfo(positional.first()).absoluteFilePath();
    return result;
}
