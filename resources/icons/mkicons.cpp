// Draws the application icon as PNG files for the desktop's icon theme, at
// the sizes desktops ask for where they do not read SVG. The pictures are the
// program's own emblem, the one it draws for its windows and the SVG shows.
//
//   parlino-mkicons FOLDER SIZE...     writes FOLDER/SIZExSIZE/apps/parlino.png
#include "base/widgets/Pictures.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: parlino-mkicons FOLDER SIZE...\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        bool ok = false;
        const int size = QByteArray(argv[i]).toInt(&ok);
        if (!ok || size <= 0 || size > 1024) {
            std::fprintf(stderr, "parlino-mkicons: \"%s\" is not a size\n", argv[i]);
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        const QString path = dir + QStringLiteral("/parlino.png");
        if (!QDir().mkpath(dir) || !ParlinoEmblem(size).save(path, "PNG")) {
            std::fprintf(stderr, "parlino-mkicons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
