// An installation into a temporary prefix: every file lands where the
// installed program (and the desktop) looks for it.

#include "base/files/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class InstallTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void programAndToolsAreInstalled();
    void installedProgramFindsItsData();
    void builtProgramFindsItsData();
    void desktopEntryOpensLists();
    void listFilesHaveTheirMimeType();
    void pngIconsShowTheSvgEmblem_data();
    void pngIconsShowTheSvgEmblem();

private:
    QString share() const { return m_prefix.filePath(QStringLiteral("share")); }
    // Removed from the disk with everything installed in it when the test object is destroyed.
    QTemporaryDir m_prefix;
};

void InstallTest::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    const QString cmake = qEnvironmentVariable("PARLINO_CMAKE");
    const QString build = qEnvironmentVariable("PARLINO_BUILD_DIR");
    // Both variables have to be set by whoever runs the test; without them there is nothing to
    // install from.
    QVERIFY(!cmake.isEmpty() && !build.isEmpty());
    QProcess install;
    // Joins error output to normal output, so that readAll() below shows why an installation
    // failed.
    install.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // CMake puts DESTDIR in front of the prefix, so a value left in the environment would send the
    // files somewhere else.
    env.remove(QStringLiteral("DESTDIR"));
    install.setProcessEnvironment(env);
    install.start(cmake, {QStringLiteral("--install"), build, QStringLiteral("--prefix"), m_prefix.path()});
    QVERIFY(install.waitForFinished(60000));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());
    // The MIME database of this prefix only, read after the installation.
    qputenv("XDG_DATA_DIRS", share().toLocal8Bit());
}

void InstallTest::cleanup() { AppFolders::overrideProgramFolder(QString()); }

void InstallTest::programAndToolsAreInstalled()
{
    for (const char* name : {"bin/parlino", "bin/parlino-brand", "bin/parlino-adpush"}) {
        const QFileInfo program(m_prefix.filePath(QString::fromLatin1(name)));
        QVERIFY2(program.isExecutable(), name);
    }
    // Running the installed copy shows that it can start from its new place, not just that the
    // file is there.
    QProcess parlino;
    parlino.start(m_prefix.filePath(QStringLiteral("bin/parlino")), {QStringLiteral("--version")});
    QVERIFY(parlino.waitForFinished(30000));
    QCOMPARE(parlino.exitCode(), 0);
    QVERIFY(parlino.readAllStandardOutput().startsWith("Parlino 2.0"));
}

void InstallTest::installedProgramFindsItsData()
{
    // The installed program looks beside itself, then in ../share/parlino.
    AppFolders::overrideProgramFolder(m_prefix.filePath(QStringLiteral("bin")));
    const QString sounds = AppFolders::soundsFolder();
    // Compares the real locations, as the same folder may be spelled with ".." or through a
    // symbolic link. Two missing folders would both give an empty path and match, so the loop
    // below checks for the files themselves.
    QCOMPARE(QFileInfo(sounds).canonicalFilePath(),
             QFileInfo(share() + QStringLiteral("/parlino/Parlino Sounds")).canonicalFilePath());
    for (const char* sound : {"Hello.wav", "Bye.wav", "Chat Request Arrives.wav", "Default.wav"}) {
        QVERIFY2(QFile::exists(sounds + QLatin1Char('/') + QString::fromLatin1(sound)), sound);
    }

    // A distributor's branding file in the shared folder is found; one
    // beside the program comes first.
    const QString shared = share() + QStringLiteral("/parlino/PLConfig.cfg");
    // Opening for writing creates an empty file, which is enough for the lookup; the temporary
    // QFile closes it at the end of the statement.
    QVERIFY(QFile(shared).open(QIODevice::WriteOnly));
    QCOMPARE(QFileInfo(AppFolders::brandingFile()).canonicalFilePath(), QFileInfo(shared).canonicalFilePath());
    const QString beside = m_prefix.filePath(QStringLiteral("bin/PLConfig.cfg"));
    QVERIFY(QFile(beside).open(QIODevice::WriteOnly));
    QCOMPARE(AppFolders::brandingFile(), beside);
    // Both files are taken away again because the prefix serves the other tests too.
    QFile::remove(beside);
    QFile::remove(shared);
}

void InstallTest::builtProgramFindsItsData()
{
    // In the build tree the data lies beside the program.
    const QString bin = qEnvironmentVariable("PARLINO_BIN_DIR");
    AppFolders::overrideProgramFolder(bin);
    QCOMPARE(AppFolders::soundsFolder(), bin + QStringLiteral("/Parlino Sounds"));
    QVERIFY(QFile::exists(AppFolders::soundsFolder() + QStringLiteral("/Hello.wav")));
}

void InstallTest::desktopEntryOpensLists()
{
    QFile entry(share() + QStringLiteral("/applications/parlino.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QHash<QString, QString> keys;
    bool inEntry = false;
    while (!entry.atEnd()) {
        const QString line = QString::fromUtf8(entry.readLine()).trimmed();
        // A line in brackets opens a group. Only keys of the main group are collected, so an
        // equally named key in another group cannot replace them.
        if (line.startsWith(QLatin1Char('['))) inEntry = line == QStringLiteral("[Desktop Entry]");
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Splits at the first equals sign: "Exec=parlino %f" gives the key Exec and the value
        // "parlino %f". Lines with no sign, or with nothing before it, are passed over.
        if (inEntry && eq > 0) keys.insert(line.left(eq), line.mid(eq + 1));
    }
    QCOMPARE(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
    // The list arrives as the program's one argument.
    QCOMPARE(keys.value(QStringLiteral("Exec")), QStringLiteral("parlino %f"));
    QVERIFY(QFileInfo(m_prefix.filePath(QStringLiteral("bin/parlino"))).isExecutable());
    // The value is a list separated by semicolons. Splitting it first means that a whole entry
    // must match, not just part of a longer type name.
    QVERIFY(keys.value(QStringLiteral("MimeType"))
                .split(QLatin1Char(';'))
                .contains(QStringLiteral("application/x-parlino-list")));
    QCOMPARE(keys.value(QStringLiteral("Icon")), QStringLiteral("parlino"));
    // The entry names its icon without path or suffix, so the file must lie in an icon theme
    // folder under that very name.
    QVERIFY(QFile::exists(share() + QStringLiteral("/icons/hicolor/scalable/apps/parlino.svg")));
}

void InstallTest::listFilesHaveTheirMimeType()
{
    QVERIFY(QFile::exists(share() + QStringLiteral("/mime/packages/parlino.xml")));
    QMimeDatabase db;
    for (const char* name : {"friends.pnl", "OLD LIST.PNL"}) {
        const QMimeType type = db.mimeTypeForFile(QString::fromLatin1(name), QMimeDatabase::MatchExtension);
        QCOMPARE(type.name(), QStringLiteral("application/x-parlino-list"));
        QCOMPARE(type.comment(), QStringLiteral("Parlino contact list"));
    }
}

void InstallTest::pngIconsShowTheSvgEmblem_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 32, 48, 64, 128, 256}) QTest::addRow("%d", size) << size;
}

void InstallTest::pngIconsShowTheSvgEmblem()
{
    // Desktops that read no SVG show these: the same picture as the SVG at
    // that size, apart from how the edges are smoothed.
    QFETCH(int, size);
    const QString dir = share() + QStringLiteral("/icons/hicolor/");
    const QImage png =
        QImage(dir + QStringLiteral("%1x%1/apps/parlino.png").arg(size)).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(png.size(), QSize(size, size));
    QImageReader svgReader(dir + QStringLiteral("scalable/apps/parlino.svg"));
    svgReader.setScaledSize(QSize(size, size));
    const QImage svg = svgReader.read().convertToFormat(QImage::Format_ARGB32);
    if (svg.isNull()) QSKIP("Qt's SVG image plugin is not installed (scripts/run installs libqt6svg6)");
    qint64 difference = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QRgb a = png.pixel(x, y);
            const QRgb b = svg.pixel(x, y);
            difference += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b))
                          + qAbs(qAlpha(a) - qAlpha(b));
        }
    }
    // Per pixel and channel, out of 255: the two smooth the edges a little
    // differently (under 0.4 at every size).
    const double mean = double(difference) / (4.0 * size * size);
    QVERIFY2(mean < 1.0, qPrintable(QStringLiteral("mean difference %1").arg(mean)));
}

QTEST_GUILESS_MAIN(InstallTest)
#include "test_install.moc"
