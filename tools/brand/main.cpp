// parlino-brand: makes a branding file "PLConfig.cfg" from command-line
// arguments, or lists the chunks of one.
//
//   parlino-brand -o PLConfig.cfg --text appn=Acme --text dirs=dir.acme.example
//                 --image aimg=logo.png --file bimg=banner.bin
//   parlino-brand --list PLConfig.cfg

#include "base/files/BrandingFile.h"
#include "base/widgets/Pictures.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>

namespace {

// Goes to stdout when help is asked for, and to stderr with exit code 2 when there are no
// arguments at all.
const char kUsage[] = "Usage: parlino-brand -o FILE [--text TAG=TEXT] [--file TAG=PATH] [--image TAG=PICTURE] ...\n"
                      "       parlino-brand --list FILE\n"
                      "\n"
                      "Writes a Parlino branding file (put it beside the program as PLConfig.cfg).\n"
                      "Chunks are stored in the order given; when a tag is given twice the program\n"
                      "reads the first.\n"
                      "\n"
                      "  -o, --output FILE     the branding file to write\n"
                      "  --text TAG=TEXT       a text chunk, e.g. --text appn=Acme\n"
                      "  --file TAG=PATH       a chunk holding the bytes of a file\n"
                      "  --image TAG=PICTURE   a picture (PNG, JPEG, ...) converted to 256 colours:\n"
                      "                        aimg 64 x 64 (About box), bimg 400 x 40 (banner)\n"
                      "  --list FILE           show the chunks of a branding file\n"
                      "  -h, --help            show this help\n"
                      "\n"
                      "Tags the program reads: appn brand name, dirs directory server, dirp directory\n"
                      "port, appl registration code letter, atxt About text, aimg About picture,\n"
                      "bimg banner picture, burl banner link, hurl help page.\n";

// Every failure of this tool ends with exit code 2, through here or the empty command line in
// main.
int fail(const QString& message)
{
    std::fprintf(stderr, "parlino-brand: %s\n", qPrintable(message));
    return 2;
}

// Warnings leave the exit code alone: the file is still written.
void warn(const QString& message) { std::fprintf(stderr, "parlino-brand: warning: %s\n", qPrintable(message)); }

// "TAG=VALUE" -> tag and value; tag 0 and *error set when malformed.
quint32 splitTagged(const QString& argument, const QString& option, QString* value, QString* error)
{
    // Only the first "=" separates, so the value may hold more of them: "burl=x?a=b" gives the tag
    // burl and the value "x?a=b".
    const qsizetype eq = argument.indexOf(QLatin1Char('='));
    if (eq < 0) {
        *error = QStringLiteral("%1 needs TAG=VALUE, not \"%2\".").arg(option, argument);
        return 0;
    }
    // TagFromName answers 0 for a name it cannot use. 0 can stand for failure because it also
    // marks an empty slot, as list() shows, and so is no real tag.
    const quint32 tag = Branding::TagFromName(argument.left(eq));
    if (!tag) {
        *error = QStringLiteral("\"%1\" is not a tag: a tag is four letters, such as appn.").arg(argument.left(eq));
        return 0;
    }
    *value = argument.mid(eq + 1);
    return tag;
}

// Fills *bytes and returns true, or sets *error and returns false with *bytes untouched. The tag
// decides the size, so a tag without a fixed picture size is refused before the file is opened.
bool readPicture(quint32 tag, const QString& path, QByteArray* bytes, QString* error)
{
    int width = 0, height = 0;
    if (tag == Branding::AboutImage) {
        width = Branding::AboutImageWidth;
        height = Branding::AboutImageHeight;
    } else if (tag == Branding::BannerImage) {
        width = Branding::BannerImageWidth;
        height = Branding::BannerImageHeight;
    } else {
        *error = QStringLiteral("--image works for aimg and bimg, not %1; use --file for other chunks.")
                     .arg(Branding::TagName(tag));
        return false;
    }
    const QImage picture(path);
    // QImage is null both for a missing file and for an unknown format, so the message cannot say
    // which it was.
    if (picture.isNull()) {
        *error = QStringLiteral("cannot read the picture \"%1\".").arg(path);
        return false;
    }
    // A wrong size is no error: PaletteImageBytes is given the wanted width and height and the
    // user is only told.
    if (picture.width() != width || picture.height() != height) {
        warn(QStringLiteral("\"%1\" is %2 x %3 pixels; it is fitted into %4 x %5.")
                 .arg(path)
                 .arg(picture.width())
                 .arg(picture.height())
                 .arg(width)
                 .arg(height));
    }
    *bytes = PaletteImageBytes(picture, width, height);
    return true;
}

// Returns the exit code for main to pass on.
int list(const QString& path)
{
    CBrandingFile file;
    if (!file.Open(path)) return fail(QStringLiteral("\"%1\" cannot be read or is not a branding file.").arg(path));
    const QList<Branding::Slot> directory = file.Slots();
    for (int i = 0; i < directory.size(); ++i) {
        const Branding::Slot& s = directory[i];
        // Tag 0 is an unused slot. The number printed is the place in the directory, so skipped
        // slots leave gaps: with slots 0 and 2 in use, the lines say 0 and 2.
        if (!s.tag) continue;
        std::printf("slot %2d  %s  offset %d  length %d\n", i, qPrintable(Branding::TagName(s.tag)), s.offset,
                    s.length);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    QString output;
    QList<Branding::Chunk> chunks;
    for (int i = 0; i < args.size(); ++i) {
        QString option = args[i];
        QString value;
        bool inlineValue = false;
        if (option.startsWith(QStringLiteral("--")) && option.contains(QLatin1Char('='))) {
            const qsizetype eq = option.indexOf(QLatin1Char('='));
            value = option.mid(eq + 1);
            option = option.left(eq);
            inlineValue = true;
        }
        if (option == QStringLiteral("-h") || option == QStringLiteral("--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const bool known = option == QStringLiteral("-o") || option == QStringLiteral("--output")
                           || option == QStringLiteral("--text") || option == QStringLiteral("--file")
                           || option == QStringLiteral("--image") || option == QStringLiteral("--list");
        if (!known) return fail(QStringLiteral("unknown argument \"%1\" (see --help).").arg(args[i]));
        if (!inlineValue) {
            if (i + 1 >= args.size()) return fail(QStringLiteral("%1 needs a value.").arg(option));
            value = args[++i];
        }
        if (option == QStringLiteral("--list")) return list(value);
        if (option == QStringLiteral("-o") || option == QStringLiteral("--output")) {
            output = value;
            continue;
        }
        QString error, data;
        const quint32 tag = splitTagged(value, option, &data, &error);
        if (!tag) return fail(error);
        Branding::Chunk chunk{tag, {}};
        if (tag == Branding::AppCode
            && (option != QStringLiteral("--text") || data.size() != 1 || !data[0].isLetter()
                || data[0].unicode() > 0x7F)) {
            // The program registers with this byte as its opcode, and a
            // directory server takes only letters there: a copy branded
            // otherwise would never be answered.
            return fail(
                QStringLiteral("appl must be one letter, A to Z or a to z (--text appl=x), not \"%1\".").arg(data));
        }
        if (option == QStringLiteral("--text")) {
            chunk.data = data.toLocal8Bit();
        } else if (option == QStringLiteral("--file")) {
            QFile f(data);
            if (!f.open(QIODevice::ReadOnly)) {
                return fail(QStringLiteral("cannot read \"%1\": %2").arg(data, f.errorString()));
            }
            chunk.data = f.readAll();
        } else if (!readPicture(tag, data, &chunk.data, &error)) {
            return fail(error);
        }
        if (tag == Branding::AboutImage && chunk.data.size() < Branding::AboutImageBytes) {
            warn(QStringLiteral("aimg holds %1 bytes; the program shows only a picture of %2 bytes.")
                     .arg(chunk.data.size())
                     .arg(Branding::AboutImageBytes));
        }
        chunks << chunk;
    }
    if (output.isEmpty()) return fail(QStringLiteral("no output file: give -o FILE."));
    QString error;
    const QByteArray file = Branding::ComposeFile(chunks, &error);
    if (file.isEmpty()) return fail(error);
    QSaveFile out(output);
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size() || !out.commit()) {
        return fail(QStringLiteral("cannot write \"%1\": %2").arg(output, out.errorString()));
    }
    return 0;
}
