// parlino-adpush: pushes a picture to a running Parlino, which shows it in
// its banner at once. This is what an advertisement server does; the wire
// format is in src/ads/AdRecord.h.
//
//   parlino-adpush [--port N] [--name NAME] [--url URL] [--no-compress] HOST IMAGE

#include "AdPush.h"

#include "ads/AdRecord.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QImageReader>
#include <QUrl>

#include <cstdio>

namespace {

constexpr quint16 kDefaultPort = 18233;
// Milliseconds, so AdPush::Push is given 10 seconds.
constexpr int kTimeoutMs = 10000;

// Shown by --help. It is converted with fromLatin1, so letters outside Latin-1 would come out
// wrong here.
const char kDescription[] = "Pushes IMAGE to the Parlino program on HOST as a banner advertisement; the\n"
                            "program shows it at once. Any picture Qt can read is fitted into 400 x 40\n"
                            "pixels and reduced to 256 colours. When the program already has an ad of\n"
                            "that name (pushed earlier in the same run), it shows its stored copy and\n"
                            "the picture is not sent again.";

// Hands the exit code back so that callers can write "return fail(...)". Code 2 marks what is
// found wrong before the host is contacted (arguments, picture, name); the default 1 is left for a
// push that failed.
int fail(const QString& message, int code = 1)
{
    // The message goes through "%s", so a percent sign in a path or address is printed and not
    // taken as a format.
    std::fprintf(stderr, "parlino-adpush: %s\n", qPrintable(message));
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    // Must exist before QCoreApplication::arguments() is called below. The core application is
    // enough for reading and scaling a QImage, so no display is needed.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parlino-adpush"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PARLINO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    // Help of our own: Qt's would add Qt's own options to the list.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Show the version and exit."));
    parser.addOptions({helpOption, versionOption});
    // The default is stored as text and goes through the same check as a given port. The help text
    // repeats the number by hand: change both together.
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("The program's advertisement port (default 18233)."),
                                        QStringLiteral("N"), QString::number(kDefaultPort));
    const QCommandLineOption nameOption(
        QStringLiteral("name"),
        QStringLiteral("The ad's name, a bare file name of at most 63 bytes (default: the picture's name, a "
                       "hash of the ad and \".AD\")."),
        QStringLiteral("NAME"));
    const QCommandLineOption urlOption(
        QStringLiteral("url"),
        QStringLiteral("The address a click on the banner opens; only http and https addresses are opened "
                       "(default: none, a click does nothing)."),
        QStringLiteral("URL"));
    const QCommandLineOption plainOption(QStringLiteral("no-compress"),
                                         QStringLiteral("Send the ad as it is, without run-length encoding."));
    parser.addOptions({portOption, nameOption, urlOption, plainOption});
    parser.addPositionalArgument(QStringLiteral("HOST"), QStringLiteral("The machine Parlino runs on."));
    parser.addPositionalArgument(QStringLiteral("IMAGE"), QStringLiteral("The picture (PNG, JPEG, BMP, GIF, ...)."));
    // parse() only reports errors, where process() would print and exit by itself; that leaves the
    // exit code and the two options below to this function.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText() + QStringLiteral(" (see --help)"), 2);
    // Help and version are answered before the arguments are counted, so they work without HOST
    // and IMAGE.
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("parlino-adpush %s\n", PARLINO_VERSION);
        return 0;
    }

    const QStringList args = parser.positionalArguments();
    if (args.size() != 2) return fail(QStringLiteral("give HOST and IMAGE (see --help)."), 2);
    const QString host = args[0];
    const QString imagePath = args[1];

    bool portOk = false;
    // toUInt refuses an empty text, letters and a minus sign, but takes 0 and 70000, hence the
    // range test. It also keeps the later cast to quint16 exact: 70000 would turn into 4464.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535) {
        return fail(QStringLiteral("\"%1\" is not a port number.").arg(parser.value(portOption)), 2);
    }

    const QString url = parser.value(urlOption);
    // Counted in bytes of the local encoding, not in characters: under UTF-8 an accented letter
    // takes two.
    if (url.toLocal8Bit().size() > Ad::AddressSize - 1) {
        return fail(QStringLiteral("the address is longer than %1 bytes.").arg(Ad::AddressSize - 1), 2);
    }
    // No address is fine and stays quiet. Any other that is not http or https only draws a
    // warning, and the ad is still sent. QUrl gives the scheme in lower case, so HTTP passes too.
    if (!url.isEmpty()) {
        const QUrl parsed(url, QUrl::StrictMode);
        if (!parsed.isValid()
            || (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https")))
            std::fprintf(stderr,
                         "parlino-adpush: warning: \"%s\" is not an http or https address; the program will not "
                         "open it.\n",
                         qPrintable(url));
    }

    // A reader, not QImage's own loading, because its errorString() tells why a picture failed.
    // One read() gives the first frame of an animation.
    QImageReader reader(imagePath);
    const QImage picture = reader.read();
    if (picture.isNull()) {
        // The two-argument arg() fills both places in one pass, so a "%2" inside the path is left
        // alone.
        return fail(QStringLiteral("cannot read the picture \"%1\": %2").arg(imagePath, reader.errorString()), 2);
    }
    // Only a notice: BannerImage gets the picture in its own size either way.
    if (picture.width() != Ad::Width || picture.height() != Ad::Height) {
        std::fprintf(stderr, "parlino-adpush: \"%s\" is %d x %d pixels; it is fitted into %d x %d.\n",
                     qPrintable(imagePath), picture.width(), picture.height(), Ad::Width, Ad::Height);
    }
    // Built before the name, because DefaultName needs the finished record as well as the path.
    const QByteArray record = Ad::BuildRecord(url, AdPush::BannerImage(picture));

    QByteArray name =
        parser.isSet(nameOption) ? parser.value(nameOption).toLocal8Bit() : AdPush::DefaultName(imagePath, record);
    // The default name is tested too, since it starts from the picture's file name, which can be
    // too long.
    if (!Ad::IsBareFileName(name)) {
        return fail(QStringLiteral("\"%1\" is not a usable ad name: a bare file name of 1 to %2 bytes, without "
                                   "\"/\", \"\\\" or a drive letter, and not \".\" or \"..\".")
                        .arg(QString::fromLocal8Bit(name))
                        .arg(Ad::NameSize - 1),
                    2);
    }

    const AdPush::Outcome outcome =
        AdPush::Push(host, quint16(port), name, record, !parser.isSet(plainOption), kTimeoutMs);
    // Both good outcomes exit with 0, because the ad is on show in either case; only the printed
    // text tells them apart. Failed leaves the switch for the return below it.
    switch (outcome.kind) {
    case AdPush::Outcome::Sent:
        std::printf("Sent the ad \"%s\" to %s; it is shown now.\n", name.constData(), qPrintable(host));
        return 0;
    case AdPush::Outcome::AlreadyStored:
        std::printf("%s already had the ad \"%s\"; it shows its stored copy.\n", qPrintable(host), name.constData());
        return 0;
    case AdPush::Outcome::Failed:
        break;
    }
    return fail(outcome.error);
}
