// The branding file: the reader over handmade and damaged files, its effects
// at start-up, the parlino-brand writer, and the About box that shows it.

#include "TestSupport.h"

#include "base/files/BrandingFile.h"
#include "base/files/Folders.h"
#include "base/widgets/Pictures.h"
#include "directory/DirectoryKeys.h"
#include "windows/AboutDialog.h"
#include "windows/WindowKeys.h"

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <memory>

using Branding::Chunk;
using Branding::Tag;

namespace {

// Stops the whole run when composing fails, so a test cannot mistake a failed composition for a
// refused file. An empty result is a clear sign of failure, since even a file with no chunks has
// its header.
QByteArray fileOf(const QList<Chunk>& chunks)
{
    QString error;
    const QByteArray bytes = Branding::ComposeFile(chunks, &error);
    if (bytes.isEmpty()) qFatal("cannot compose: %s", qPrintable(error));
    return bytes;
}

// Reads from memory what the program would read from disk. The buffer is handed over to the file
// object, which keeps it for later reads; a null result means that Open refused the bytes.
std::unique_ptr<CBrandingFile> openBytes(const QByteArray& bytes)
{
    auto file = std::make_unique<CBrandingFile>();
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    if (!file->Open(std::move(buffer))) return nullptr;
    return file;
}

// Overwrites four bytes in place, lowest byte first as in the file. The array must already reach
// to at + 4, as nothing is appended here.
void putInt(QByteArray& bytes, int at, quint32 value) { qToLittleEndian<quint32>(value, bytes.data() + at); }

// A 64 x 64 palette picture: four colours in quadrants.
QByteArray quadrantPicture()
{
    // The palette comes first, 256 colours of three bytes or 768 bytes, then one byte for each of
    // the 4096 pixels: 4864 in all. Filled with zeros, so palette entries 4 to 255 stay black.
    QByteArray bytes(Branding::AboutImageBytes, '\0');
    const uchar colours[4][3] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}, {250, 250, 0}};
    for (int i = 0; i < 4; ++i) {
        for (int c = 0; c < 3; ++c) bytes[3 * i + c] = char(colours[i][c]);
    }
    for (int y = 0; y < 64; ++y) {
        // The lower half adds 2 and the right half adds 1. Pixel (63, 0) gets index 1, (0, 63)
        // gets 2 and (40, 40) gets 3, the colours that the About box test looks for.
        for (int x = 0; x < 64; ++x) bytes[Branding::PaletteBytes + y * 64 + x] = char((y >= 32) * 2 + (x >= 32));
    }
    return bytes;
}

// The environment must name the folder of the built tool. Without the variable the path becomes
// "/parlino-brand", and the tool tests fail when they wait for the process.
QString brandTool() { return qEnvironmentVariable("PARLINO_BIN_DIR") + QStringLiteral("/parlino-brand"); }

}  // namespace

// The reader is tested on bytes in memory, start-up by running an application over a real file in
// its program folder, and the writer as a separate process. The program folder and appCode belong
// to the whole process, not to one TestApp, so cleanup() has to put them back.
class BrandingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    // ---- the reader
    void tagsAreStoredWithTheirLettersReversed();
    void readsEveryChunkOfAComposedFile();
    void headerOnlyFileHasNoChunks();
    void firstSlotWithATagWins();
    void openRefusesWhatIsNotABrandingFile_data();
    void openRefusesWhatIsNotABrandingFile();
    void shortHeaderCountsAsFreeSlots();
    void slotOutsideTheFileIsMissing_data();
    void slotOutsideTheFileIsMissing();
    void textStopsAtTheFirstZeroByte();
    void leadingDecimal_data();
    void leadingDecimal();
    void composeRefusesWhatDoesNotFit();

    // ---- start-up
    void noFileLeavesEverythingUnbranded();
    void brandedStartSetsEveryValue();
    void emptyChunksChangeNothing();
    void directoryServerIsOverriddenAtEveryStart();
    void aboutPictureMustBeWhole_data();
    void aboutPictureMustBeWhole();
    void fileIsOpenOnlyWhileStartingUp();
    void wrongSignatureRunsUnbranded();

    // ---- parlino-brand
    void toolWritesChunksInArgumentOrder();
    void toolConvertsPictures();
    void toolRejectsBadArguments_data();
    void toolRejectsBadArguments();

    // ---- the About box
    void aboutBoxUnbranded();
    void aboutBoxShowsTheBrand();
    void aboutBoxOpensAndCloses();

private:
    // Starts an application whose program folder holds this branding file
    // (none when bytes is empty).
    bool startWith(TestApp& t, const QByteArray& bytes);
};

void BrandingTest::cleanup() { AppFolders::overrideProgramFolder(QString()); }

bool BrandingTest::startWith(TestApp& t, const QByteArray& bytes)
{
    const QString folder = t.dir.filePath(QStringLiteral("program"));
    QDir().mkpath(folder);
    // Has to come before start(), which looks for the branding file in this folder.
    AppFolders::overrideProgramFolder(folder);
    QFile f(folder + QStringLiteral("/PLConfig.cfg"));
    if (bytes.isEmpty()) {
        // Needed when the same TestApp was started with a file before: the folder lasts as long as
        // t, and the old file would still be there.
        f.remove();
    } else if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        // A file that was not written completely would be tested as a damaged one, so the start is
        // given up instead.
        return false;
    }
    // Closing flushes what QFile still holds in its buffer; without it the application could find
    // an incomplete file.
    f.close();
    return t.start();
}

// ---------------------------------------------------------------- the reader

void BrandingTest::tagsAreStoredWithTheirLettersReversed()
{
    // The first letter goes into the highest byte: 'a' 61, 'p' 70, 'p' 70, 'n' 6E. Stored lowest
    // byte first, the number appears in the file as 6E 70 70 61.
    QCOMPARE(Tag("appn"), 0x6170706Eu);
    const QByteArray bytes = fileOf({{Branding::AppName, "Acme"}});
    // The signature is the first field of the file and is written by the same rule as the tags.
    QCOMPARE(bytes.left(4), QByteArray::fromHex("67666361"));
    QCOMPARE(bytes.mid(Branding::DirectoryOffset, 4), QByteArray::fromHex("6E707061"));
    QCOMPARE(Branding::TagFromName(QStringLiteral("appn")), Branding::AppName);
    QCOMPARE(Branding::TagName(Branding::AppName), QStringLiteral("appn"));
}

void BrandingTest::readsEveryChunkOfAComposedFile()
{
    const QByteArray picture = quadrantPicture();
    auto file = openBytes(fileOf({{Branding::AppName, "Acme"}, {Branding::AboutImage, picture}, {Tag("zero"), {}}}));
    QVERIFY(file);
    QByteArray data;
    QCOMPARE(file->ReadChunk(Branding::AboutImage, &data), qint64(picture.size()));
    QCOMPARE(data, picture);
    // The buffer may be left out; the length is still returned, so a caller can ask for the size
    // or for mere presence.
    QCOMPARE(file->ReadChunk(Branding::AppName), 4);
    // A chunk of length zero is present and returns 0, which callers can tell from the -1 of a
    // missing tag. The buffer, still holding the picture, is emptied.
    QCOMPARE(file->ReadChunk(Tag("zero"), &data), 0);
    QVERIFY(data.isEmpty());
    // A missing tag: -1, and the caller's buffer is left alone.
    data = "kept";
    QCOMPARE(file->ReadChunk(Branding::HelpUrl, &data), -1);
    QCOMPARE(data, QByteArray("kept"));
    // Slots() lists the whole directory, free slots included, and not just the three in use.
    QCOMPARE(file->Slots().size(), Branding::SlotCount);
}

void BrandingTest::headerOnlyFileHasNoChunks()
{
    auto file = openBytes(fileOf({}));
    QVERIFY(file);
    // Zero is the tag of a free slot. Asking for it must not match one of the free slots and
    // return an empty chunk.
    for (quint32 tag : {Branding::AppName, Branding::DirectoryServer, Branding::AboutImage, quint32(0)}) {
        QCOMPARE(file->ReadChunk(tag), -1);
    }
    QString text = QStringLiteral("unchanged");
    // A missing text leaves the caller's string as it was, so a default can be put in before the
    // call.
    QVERIFY(!file->ReadChunkText(Branding::AppName, text));
    QCOMPARE(text, QStringLiteral("unchanged"));
}

void BrandingTest::firstSlotWithATagWins()
{
    // Another tag takes slot 0, so the first AppName is found by searching the directory and not
    // by its position.
    auto file =
        openBytes(fileOf({{Branding::AppCode, "x"}, {Branding::AppName, "First"}, {Branding::AppName, "Second"}}));
    QVERIFY(file);
    QString name;
    QVERIFY(file->ReadChunkText(Branding::AppName, name));
    QCOMPARE(name, QStringLiteral("First"));

    // The first slot decides even when its data is damaged: no falling back
    // to a later one.
    QByteArray bytes = fileOf({{Branding::AppName, "First"}, {Branding::AppName, "Second"}});
    // A slot holds its tag at 0, its offset at 4 and its length at 8. This makes the length of the
    // first slot reach far past the end of the file.
    putInt(bytes, Branding::DirectoryOffset + 8, 1'000'000);
    file = openBytes(bytes);
    QVERIFY(file);
    QCOMPARE(file->ReadChunk(Branding::AppName), -1);
}

void BrandingTest::openRefusesWhatIsNotABrandingFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QByteArray wrong = fileOf({{Branding::AppName, "Acme"}});
    // One letter in the other case: the signature has to match byte for byte.
    wrong[0] = 'G';
    QTest::newRow("empty") << QByteArray();
    // The right beginning but one byte short of a signature, so a partial read must not count as a
    // match.
    QTest::newRow("three bytes") << QByteArray::fromHex("676663");
    QTest::newRow("wrong signature") << wrong;
    QTest::newRow("text file") << QByteArray("[Version 1.0]\nappn=Acme\n");
}

void BrandingTest::openRefusesWhatIsNotABrandingFile()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!openBytes(bytes));
    CBrandingFile file;
    // The form of Open that takes a path must fail in the same way when there is no file, and
    // leave the object closed.
    QVERIFY(!file.Open(QStringLiteral("/nonexistent/PLConfig.cfg")));
    QVERIFY(!file.IsOpen());
}

void BrandingTest::shortHeaderCountsAsFreeSlots()
{
    // Signature, version, reserved, count, one slot, and its data right after
    // it: 32 bytes where a header alone takes 1216.
    QByteArray bytes(28, '\0');
    // Four fields of four bytes put the directory at 16, and one slot of 12 bytes ends at 28,
    // where the data begins. A full header has 100 slots: 16 + 100 * 12 = 1216.
    putInt(bytes, 0, Branding::Signature);
    putInt(bytes, Branding::DirectoryOffset, Branding::AppName);
    putInt(bytes, Branding::DirectoryOffset + 4, 28);
    putInt(bytes, Branding::DirectoryOffset + 8, 4);
    bytes += "Acme";
    auto file = openBytes(bytes);
    QVERIFY(file);
    QString name;
    QVERIFY(file->ReadChunkText(Branding::AppName, name));
    QCOMPARE(name, QStringLiteral("Acme"));
    // The file ends long before the full directory does. The slots it lacks count as free, so the
    // search ends without a match and not with an error.
    QCOMPARE(file->ReadChunk(Branding::DirectoryServer), -1);

    // The signature alone opens too, and holds nothing.
    file = openBytes(bytes.left(4));
    QVERIFY(file);
    QCOMPARE(file->ReadChunk(Branding::AppName), -1);
}

void BrandingTest::slotOutsideTheFileIsMissing_data()
{
    // Each row replaces offset and length in the slot of "dirs". The file is 1224 bytes long: 1216
    // of header, 4 for "Acme" and 4 for "dir.".
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("cut");              // bytes removed from the end of the file
    const int own = Branding::HeaderSize + 4;  // where "dirs" really is: after "appn"
    // The slot itself is correct here. With two bytes gone the file ends at 1222, but the data
    // should reach 1224; the chunk is then missing as a whole, not returned in part.
    QTest::newRow("data cut short") << own << 4 << 2;
    QTest::newRow("length past the end") << own << 5000 << 0;
    QTest::newRow("offset past the end") << own + 100 << 1 << 0;
    QTest::newRow("negative offset") << -4 << 4 << 0;
    QTest::newRow("negative length") << own << -1 << 0;
    // Added as signed 32-bit numbers, the two would wrap round to -32 and seem to lie before the
    // end of the file. The range check must not be fooled by that sum.
    QTest::newRow("offset plus length overflows") << 0x7FFFFFF0 << 0x7FFFFFF0 << 0;
}

void BrandingTest::slotOutsideTheFileIsMissing()
{
    QFETCH(int, offset);
    QFETCH(int, length);
    QFETCH(int, cut);
    QByteArray bytes = fileOf({{Branding::AppName, "Acme"}, {Branding::DirectoryServer, "dir."}});
    // The second slot, as chunks take their slots in the order given. The first one stays intact
    // for the checks at the end.
    const int slot = Branding::DirectoryOffset + Branding::SlotSize;
    putInt(bytes, slot + 4, quint32(offset));
    putInt(bytes, slot + 8, quint32(length));
    // Cut after the slot has been changed, so the directory still describes the full data.
    bytes.chop(cut);
    auto file = openBytes(bytes);
    QVERIFY(file);
    QByteArray data = "kept";
    QCOMPARE(file->ReadChunk(Branding::DirectoryServer, &data), -1);
    // Asked again without a buffer: the length alone must not be reported either when the data
    // cannot be read.
    QCOMPARE(file->ReadChunk(Branding::DirectoryServer), -1);
    QCOMPARE(data, QByteArray("kept"));
    // The other chunks of the file still read.
    QCOMPARE(file->ReadChunk(Branding::AppName, &data), 4);
    QCOMPARE(data, QByteArray("Acme"));
}

void BrandingTest::textStopsAtTheFirstZeroByte()
{
    // The length of 11 is given because the constructor would otherwise stop at the zero byte and
    // leave just "Hello". C3 BC is the UTF-8 form of ü, so the second chunk shows that text is
    // decoded as UTF-8.
    auto file =
        openBytes(fileOf({{Branding::AboutText, QByteArray("Hello\0world", 11)}, {Branding::AppName, "Gr\xC3\xBCn"}}));
    QVERIFY(file);
    QString text;
    QVERIFY(file->ReadChunkText(Branding::AboutText, text));
    QCOMPARE(text, QStringLiteral("Hello"));
    QVERIFY(file->ReadChunkText(Branding::AppName, text));
    QCOMPARE(text, QStringLiteral("Grün"));
}

// The rows describe a lenient reader: blanks in front and text behind are ignored. Input without
// digits gives 0, so a caller cannot tell it from a written "0". A number too large for an int
// stops at 2147483647 and does not wrap.
void BrandingTest::leadingDecimal_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("number") << QByteArray("18240") << 18240;
    QTest::newRow("trailing text") << QByteArray("18300 udp") << 18300;
    QTest::newRow("leading blanks") << QByteArray(" \t42") << 42;
    QTest::newRow("sign") << QByteArray("-5") << -5;
    QTest::newRow("no digits") << QByteArray("port") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("too large") << QByteArray("99999999999") << 2147483647;
}

void BrandingTest::leadingDecimal()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QCOMPARE(Branding::LeadingDecimal(text), value);
}

void BrandingTest::composeRefusesWhatDoesNotFit()
{
    QString error;
    QList<Chunk> many;
    // One chunk more than the directory has slots. The equal tags are no obstacle, as the same
    // list is accepted below once it is one shorter.
    for (int i = 0; i < Branding::SlotCount + 1; ++i) many << Chunk{Tag("atxt"), "x"};
    QVERIFY(Branding::ComposeFile(many, &error).isEmpty());
    QVERIFY(!error.isEmpty());
    many.removeLast();
    QVERIFY(!Branding::ComposeFile(many).isEmpty());
    // Tag 0 is refused because its slot would look free to the reader and the data could not be
    // found.
    QVERIFY(Branding::ComposeFile({{0, "x"}}, &error).isEmpty());
}

// ---------------------------------------------------------------- start-up

void BrandingTest::noFileLeavesEverythingUnbranded()
{
    TestApp t;
    QVERIFY(startWith(t, QByteArray()));
    QCOMPARE(t.app.branding().productTitle(), QStringLiteral("Parlino"));
    QVERIFY(t.app.branding().brandName.isEmpty());
    QVERIFY(t.app.branding().aboutText.isEmpty());
    QVERIFY(t.app.branding().aboutImage.isEmpty());
    QCOMPARE(t.app.flags().appCode.load(), 'w');
    QCOMPARE(t.settings().readText(Keys::directoryServerV2), QString::fromLatin1(Defaults::DirectoryServer));
    QCOMPARE(t.app.windowServices().helpAddress(), QString::fromLatin1(Defaults::HelpAddress));
    t.settings().writeText(Keys::helpAddress, QStringLiteral("https://help.example/"));
    QCOMPARE(t.app.windowServices().helpAddress(), QStringLiteral("https://help.example/"));
}

void BrandingTest::brandedStartSetsEveryValue()
{
    TestApp t;
    const QByteArray picture = quadrantPicture();
    QVERIFY(startWith(t, fileOf({{Branding::AppName, "Acme"},
                                 {Branding::DirectoryServer, "dir.acme.example"},
                                 {Branding::DirectoryPort, "18300 (udp)"},
                                 {Branding::AppCode, "xyz"},
                                 {Branding::AboutText, "Acme chat, for Acme people."},
                                 {Branding::AboutImage, picture},
                                 {Branding::HelpUrl, "https://acme.example/help"}})));
    QCOMPARE(t.app.branding().productTitle(), QStringLiteral("Acme by Parlino"));
    QCOMPARE(t.settings().readText(Keys::directoryServerV2), QStringLiteral("dir.acme.example"));
    QCOMPARE(t.settings().readInt(Keys::directoryServerPortV2), 18300);
    QCOMPARE(t.app.flags().appCode.load(), 'x');
    QCOMPARE(t.app.branding().aboutText, QStringLiteral("Acme chat, for Acme people."));
    QCOMPARE(t.app.branding().aboutImage, picture);
    QCOMPARE(t.app.windowServices().helpAddress(), QStringLiteral("https://acme.example/help"));
}

void BrandingTest::emptyChunksChangeNothing()
{
    TestApp t;
    t.settings().writeText(Keys::directoryServerV2, QStringLiteral("mine.example"));
    t.settings().writeInt(Keys::directoryServerPortV2, 18999);
    QVERIFY(startWith(t, fileOf({{Branding::AppName, ""},
                                 {Branding::DirectoryServer, QByteArray("\0dir", 4)},
                                 {Branding::DirectoryPort, ""},
                                 {Branding::AppCode, ""}})));
    QCOMPARE(t.app.branding().productTitle(), QStringLiteral("Parlino"));
    QCOMPARE(t.settings().readText(Keys::directoryServerV2), QStringLiteral("mine.example"));
    QCOMPARE(t.settings().readInt(Keys::directoryServerPortV2), 18999);
    QCOMPARE(t.app.flags().appCode.load(), 'w');
}

void BrandingTest::directoryServerIsOverriddenAtEveryStart()
{
    TestApp t;
    const QByteArray file =
        fileOf({{Branding::DirectoryServer, "dir.acme.example"}, {Branding::DirectoryPort, "18300"}});
    t.settings().writeText(Keys::directoryServerV2, QStringLiteral("mine.example"));
    QVERIFY(startWith(t, file));
    QCOMPARE(t.settings().readText(Keys::directoryServerV2), QStringLiteral("dir.acme.example"));
    // Ends the first run so that the same TestApp can start again. Its settings carry over to the
    // second start, which is what this test needs.
    t.app.ExitInstance();

    // The user enters another server (as Preferences would); the next start
    // puts the distributor's back.
    t.settings().writeText(Keys::directoryServerV2, QStringLiteral("other.example"));
    t.settings().writeInt(Keys::directoryServerPortV2, 1);
    // Both settings must come back. The port 1 entered above is a valid number, so it is replaced
    // because the file has one, not because it was unusable.
    QVERIFY(startWith(t, file));
    QCOMPARE(t.settings().readText(Keys::directoryServerV2), QStringLiteral("dir.acme.example"));
    QCOMPARE(t.settings().readInt(Keys::directoryServerPortV2), 18300);
}

void BrandingTest::aboutPictureMustBeWhole_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("shown");
    QTest::newRow("empty") << 0 << false;
    // The palette alone could be loaded but would have no pixels, so the full size is required:
    // 768 and 4863 bytes are refused, 4864 are accepted.
    QTest::newRow("palette only") << Branding::PaletteBytes << false;
    QTest::newRow("one byte short") << Branding::AboutImageBytes - 1 << false;
    QTest::newRow("exact") << Branding::AboutImageBytes << true;
    QTest::newRow("longer") << Branding::AboutImageBytes + 100 << true;
}

void BrandingTest::aboutPictureMustBeWhole()
{
    QFETCH(int, size);
    QFETCH(bool, shown);
    QByteArray picture = quadrantPicture();
    // Cuts the picture or extends it with bytes of 1. The extra bytes differ from the picture, so
    // they would show in the compare if they were kept.
    picture.resize(size, '\x01');
    TestApp t;
    QVERIFY(startWith(t, fileOf({{Branding::AboutImage, picture}})));
    if (shown) {
        // Surplus data is cut off and not refused: of 4964 bytes the first 4864 are kept.
        QCOMPARE(t.app.branding().aboutImage, picture.left(Branding::AboutImageBytes));
    } else {
        QVERIFY(t.app.branding().aboutImage.isEmpty());
    }
}

void BrandingTest::fileIsOpenOnlyWhileStartingUp()
{
    TestApp t;
    QString bannerUrlSeen;
    bool openWhileCreating = false;
    // The callback runs inside start(), so it must be set before startWith(). It copies what it
    // reads into locals, because the file is gone once the start is over.
    t.ui.onCreateMainWindow = [&] {
        // What the banner view does while the main window is built.
        CBrandingFile* file = t.app.GetBrandingFile();
        openWhileCreating = file != nullptr;
        if (file) file->ReadChunkText(Branding::BannerUrl, bannerUrlSeen);
        return true;
    };
    QVERIFY(startWith(t, fileOf({{Branding::BannerUrl, "https://acme.example/"}})));
    QVERIFY(openWhileCreating);
    QCOMPARE(bannerUrlSeen, QStringLiteral("https://acme.example/"));
    // Code that needs a chunk later has to take it during start-up; afterwards the pointer is
    // null.
    QVERIFY(!t.app.GetBrandingFile());
}

void BrandingTest::wrongSignatureRunsUnbranded()
{
    QByteArray bytes = fileOf({{Branding::AppName, "Acme"}, {Branding::AppCode, "x"}});
    bytes[3] = 0;
    TestApp t;
    QVERIFY(startWith(t, bytes));
    QCOMPARE(t.app.branding().productTitle(), QStringLiteral("Parlino"));
    QCOMPARE(t.app.flags().appCode.load(), 'w');
}

// ---------------------------------------------------------------- parlino-brand

void BrandingTest::toolWritesChunksInArgumentOrder()
{
    QTemporaryDir dir;
    const QString about = dir.filePath(QStringLiteral("about.bin"));
    QFile f(about);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(quadrantPicture());
    f.close();
    const QString out = dir.filePath(QStringLiteral("PLConfig.cfg"));
    QProcess tool;
    // Covers both ways to pass a value, as the next argument and joined to the option by an equals
    // sign. In the joined form the value holds an equals sign of its own, which separates the tag
    // from the text.
    tool.start(brandTool(), {QStringLiteral("-o"), out, QStringLiteral("--text"), QStringLiteral("appn=Acme"),
                             QStringLiteral("--file"), QStringLiteral("aimg=") + about,
                             QStringLiteral("--text=dirs=dir.acme.example"), QStringLiteral("--text"),
                             QStringLiteral("appn=Later")});
    // The exit code means something only after the process has ended. A tool that could not be
    // started fails here as well.
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);

    CBrandingFile file;
    QVERIFY(file.Open(out));
    const QList<Branding::Slot> slotList = file.Slots();
    // Slots follow the arguments, whichever option they came from. The repeated appn keeps a slot
    // of its own in fourth place, and the next slot is free.
    QCOMPARE(slotList[0].tag, Branding::AppName);
    // Data begins right behind the full directory, even when few slots are used.
    QCOMPARE(slotList[0].offset, Branding::HeaderSize);
    QCOMPARE(slotList[1].tag, Branding::AboutImage);
    QCOMPARE(slotList[2].tag, Branding::DirectoryServer);
    QCOMPARE(slotList[3].tag, Branding::AppName);
    QCOMPARE(slotList[4].tag, 0u);
    QString name, server;
    QVERIFY(file.ReadChunkText(Branding::AppName, name));
    // The tool stores both names, but the reader takes the first slot, so "Later" is not seen.
    QCOMPARE(name, QStringLiteral("Acme"));
    QVERIFY(file.ReadChunkText(Branding::DirectoryServer, server));
    QCOMPARE(server, QStringLiteral("dir.acme.example"));
    QByteArray image;
    QCOMPARE(file.ReadChunk(Branding::AboutImage, &image), Branding::AboutImageBytes);
    QCOMPARE(image, quadrantPicture());

    tool.start(brandTool(), {QStringLiteral("--list"), out});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);
    // The picture follows "Acme": 1216 + 4 = 1220. Its length is 768 bytes of palette and 4096 of
    // pixels.
    QVERIFY(tool.readAllStandardOutput().contains("aimg  offset 1220  length 4864"));
}

void BrandingTest::toolConvertsPictures()
{
    QTemporaryDir dir;
    // A picture of two colours, twice the size it is stored at.
    QImage source(128, 128, QImage::Format_RGB32);
    // The whole picture is blue at first, then the loop paints the upper 64 rows red.
    source.fill(QColor(0, 0, 255));
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 128; ++x) source.setPixel(x, y, qRgb(255, 0, 0));
    }
    const QString png = dir.filePath(QStringLiteral("logo.png"));
    QVERIFY(source.save(png));
    const QString out = dir.filePath(QStringLiteral("PLConfig.cfg"));
    QProcess tool;
    tool.start(brandTool(), {QStringLiteral("-o"), out, QStringLiteral("--image"), QStringLiteral("aimg=") + png});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);
    // Resizing is reported on the error stream, yet the exit code is 0: it is a notice, not a
    // failure.
    QVERIFY(tool.readAllStandardError().contains("fitted into 64 x 64"));

    CBrandingFile file;
    QVERIFY(file.Open(out));
    QByteArray bytes;
    QCOMPARE(file.ReadChunk(Branding::AboutImage, &bytes), Branding::AboutImageBytes);
    const QImage picture = PaletteImage(bytes, 64, 64);
    QCOMPARE(picture.format(), QImage::Format_Indexed8);
    // Halving the picture moves the border between the colours to row 32. Rows 5 and 60 lie far
    // from it, where scaling cannot have mixed red and blue.
    QCOMPARE(picture.pixelColor(10, 5), QColor(255, 0, 0));
    QCOMPARE(picture.pixelColor(50, 60), QColor(0, 0, 255));
}

void BrandingTest::toolRejectsBadArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString o = QStringLiteral("-o");
    const QString out = QStringLiteral("OUT");
    QTest::newRow("nothing") << QStringList() << QStringLiteral("Usage");
    QTest::newRow("no output") << QStringList{QStringLiteral("--text"), QStringLiteral("appn=A")}
                               << QStringLiteral("no output file");
    QTest::newRow("unknown option") << QStringList{o, out, QStringLiteral("--colour")}
                                    << QStringLiteral("unknown argument");
    QTest::newRow("missing value") << QStringList{o, out, QStringLiteral("--text")} << QStringLiteral("needs a value");
    QTest::newRow("no equals sign") << QStringList{o, out, QStringLiteral("--text"), QStringLiteral("appn")}
                                    << QStringLiteral("TAG=VALUE");
    QTest::newRow("short tag") << QStringList{o, out, QStringLiteral("--text"), QStringLiteral("app=A")}
                               << QStringLiteral("is not a tag");
    QTest::newRow("long tag") << QStringList{o, out, QStringLiteral("--text"), QStringLiteral("appname=A")}
                              << QStringLiteral("is not a tag");
    QTest::newRow("missing file") << QStringList{o, out, QStringLiteral("--file"),
                                                 QStringLiteral("aimg=/nonexistent.bin")}
                                  << QStringLiteral("cannot read");
    QTest::newRow("picture of a text chunk")
        << QStringList{o, out, QStringLiteral("--image"), QStringLiteral("appn=x.png")}
        << QStringLiteral("aimg and bimg");
    QTest::newRow("not a picture") << QStringList{o, out, QStringLiteral("--image"),
                                                  QStringLiteral("aimg=/nonexistent.png")}
                                   << QStringLiteral("cannot read the picture");
    // The program registers with appl as its opcode; servers take letters only.
    QTest::newRow("appl a digit") << QStringList{o, out, QStringLiteral("--text"), QStringLiteral("appl=1")}
                                  << QStringLiteral("appl must be one letter");
    QTest::newRow("appl a query sign") << QStringList{o, out, QStringLiteral("--text"), QStringLiteral("appl=?")}
                                       << QStringLiteral("appl must be one letter");
    QTest::newRow("appl two letters") << QStringList{o, out, QStringLiteral("--text"), QStringLiteral("appl=ab")}
                                      << QStringLiteral("appl must be one letter");
    QTest::newRow("appl not ASCII") << QStringList{o, out, QStringLiteral("--text"), QStringLiteral("appl=\u00e9")}
                                    << QStringLiteral("appl must be one letter");
    QTest::newRow("appl from a file") << QStringList{o, out, QStringLiteral("--file"),
                                                     QStringLiteral("appl=/etc/hostname")}
                                      << QStringLiteral("appl must be one letter");
}

void BrandingTest::toolRejectsBadArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("PLConfig.cfg"));
    // Replaces the letters OUT wherever they occur in an argument, so no other argument in the
    // rows may contain them.
    arguments.replaceInStrings(QStringLiteral("OUT"), out);
    QProcess tool;
    tool.start(brandTool(), arguments);
    QVERIFY(tool.waitForFinished(30000));
    // Bad arguments and unreadable input share the exit code 2, so the message is what tells the
    // rows apart.
    QCOMPARE(tool.exitCode(), 2);
    QVERIFY2(QString::fromLocal8Bit(tool.readAllStandardError()).contains(message), qPrintable(message));
    // A failed run must not leave an empty or partial file, which the program might later find in
    // its folder.
    QVERIFY(!QFile::exists(out));
}

// ---------------------------------------------------------------- the About box

void BrandingTest::aboutBoxUnbranded()
{
    TestApp t;
    QVERIFY(startWith(t, QByteArray()));
    // Declared after t and therefore destroyed before it, so the branding it was given a pointer
    // to outlives the dialog.
    CAboutDialog about(&t.app.branding());
    QCOMPARE(about.windowTitle(), QStringLiteral("About Parlino"));
    QVERIFY(!about.aboutText().isEmpty());
    // The program's own picture: the emblem at 64 by 64.
    QCOMPARE(about.picture().size(), QSize(64, 64));
    QCOMPARE(about.picture(), ParlinoEmblem(64));
    bool versionShown = false;
    // Looks through all labels and keeps any match, so the test does not depend on where in the
    // dialog the version stands.
    for (QLabel* label : about.findChildren<QLabel*>())
        versionShown |= label->text() == QStringLiteral("Parlino Version 2.0");
    QVERIFY(versionShown);
}

void BrandingTest::aboutBoxShowsTheBrand()
{
    TestApp t;
    QVERIFY(startWith(t, fileOf({{Branding::AppName, "Acme"},
                                 {Branding::AboutText, "<b>Acme</b> chat"},
                                 {Branding::AboutImage, quadrantPicture()}})));
    CAboutDialog about(&t.app.branding());
    QCOMPARE(about.windowTitle(), QStringLiteral("About Acme by Parlino"));
    QCOMPARE(about.aboutText(), QStringLiteral("<b>Acme</b> chat"));
    const QImage& picture = about.picture();
    QCOMPARE(picture.format(), QImage::Format_Indexed8);
    QCOMPARE(picture.size(), QSize(64, 64));
    // The full palette is kept although the pixels use just four of its entries.
    QCOMPARE(picture.colorCount(), 256);
    // One pixel from each quadrant: a picture that was mirrored, or whose red and blue were
    // swapped, would fail at one of them.
    QCOMPARE(picture.pixelColor(0, 0), QColor(200, 10, 10));
    QCOMPARE(picture.pixelColor(63, 0), QColor(10, 200, 10));
    QCOMPARE(picture.pixelColor(0, 63), QColor(10, 10, 200));
    QCOMPARE(picture.pixelColor(40, 40), QColor(250, 250, 0));
    // The text is shown as written, not as markup.
    for (QLabel* label : about.findChildren<QLabel*>()) {
        // Checks the format of each label that carries the text. With automatic detection Qt would
        // take the <b> for rich text and hide the tags.
        if (label->text() == about.aboutText()) QCOMPARE(label->textFormat(), Qt::PlainText);
    }
}

void BrandingTest::aboutBoxOpensAndCloses()
{
    TestApp t;
    QVERIFY(startWith(t, QByteArray()));
    CAboutDialog about(&t.app.branding());
    bool wasVisible = false;
    // Set up before exec(), which does not return until the dialog closes. The timer fires in the
    // dialog's own event loop, notes that it is visible and presses Return, which must accept it.
    QTimer::singleShot(0, &about, [&] {
        wasVisible = about.isVisible();
        QTest::keyClick(&about, Qt::Key_Return);
    });
    QCOMPARE(about.exec(), int(QDialog::Accepted));
    QVERIFY(wasVisible);
}

// QTEST_MAIN creates the application object and runs the slots in the order they are declared. The
// dialog tests need a QApplication, since widgets cannot exist without one.
QTEST_MAIN(BrandingTest)
#include "test_branding.moc"
