// The content digest and the partial files kept for a resume: the digest is
// BLAKE2b-256 (known answers), goes on after a prefix, and reads files in
// steps; a partial file is found again only for the same offer and place,
// comes back empty when it is too old or too long, is never shared or opened
// through a link, puts the target in place only at commit (with the mode of
// what it replaces), and the sweep deletes old ones, never a file the list
// names that is not a partial file, within the list's bound.
#include "filetransfer/ContentDigest.h"
#include "filetransfer/PartialFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Ages are set relative to it; what is written now is not old.
const QDateTime kNow = QDateTime::currentDateTimeUtc();

// The owner's, group's and others' bits (not the ones for whoever asks).
QFile::Permissions modeOf(const QString& path)
{
    const QFile::Permissions bits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                    | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                                    | QFile::ExeOther;
    return QFileInfo(path).permissions() & bits;
}
const QFile::Permissions kOwnerReadWriteGroupRead = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;

QByteArray hex(const QByteArray& bytes) { return bytes.toHex(); }

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool setAge(const QString& path, int days)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite)
           && f.setFileTime(kNow.addDays(-days).addSecs(-60), QFileDevice::FileModificationTime);
}

PartialOffer offer(qint64 size = 1000)
{
    return PartialOffer{QStringLiteral("Ann@Example.com"), QStringLiteral("report.pdf"), size,
                        ContentDigest::Of("the whole file")};
}

}  // namespace

class PartialFilesTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString list() const { return m_dir.filePath(QStringLiteral("data/partial-files")); }
    QString target(const QString& name = QStringLiteral("report.pdf")) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void cleanup()
    {
        // Each test starts with an empty folder.
        QDir d(m_dir.path());
        d.removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void theDigestIsBlake2b256()
    {
        QCOMPARE(hex(ContentDigest::Of("")),
                 QByteArray("0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"));
        QCOMPARE(hex(ContentDigest::Of("abc")),
                 QByteArray("bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"));
    }

    void theDigestGoesOnAfterAPrefix()
    {
        ContentDigest d;
        d.add("ab");
        const ContentDigest fork = d;
        QCOMPARE(d.result(), ContentDigest::Of("ab"));
        d.add("c");
        QCOMPARE(d.result(), ContentDigest::Of("abc"));
        QCOMPARE(fork.result(), ContentDigest::Of("ab"));
    }

    void filesAreDigestedInSteps_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("found");
        // The file is 2.5 MiB: more than one step of reading.
        QTest::newRow("all of it") << -1ll << true;
        QTest::newRow("nothing") << 0ll << true;
        QTest::newRow("a prefix across a step") << 1'500'000ll << true;
        QTest::newRow("exactly all") << 2'621'440ll << true;
        QTest::newRow("more than there is") << 2'621'441ll << false;
    }
    void filesAreDigestedInSteps()
    {
        QFETCH(qint64, length);
        QFETCH(bool, found);
        QByteArray bytes(2'621'440, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
        const QString path = m_dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(path, bytes));
        ContentDigest state;
        const std::optional<QByteArray> d = DigestFile(path, length, nullptr, &state);
        QCOMPARE(d.has_value(), found);
        if (!found) return;
        const QByteArray prefix = length < 0 ? bytes : bytes.first(length);
        QCOMPARE(*d, ContentDigest::Of(prefix));
        state.add("more");
        QCOMPARE(state.result(), ContentDigest::Of(prefix + "more"));
    }

    void aDigestCanBeStoppedOrFail()
    {
        const QString path = m_dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(path, QByteArray(3'000'000, 'x')));
        const std::atomic<bool> stop{true};
        QVERIFY(!DigestFile(path, -1, &stop));
        QVERIFY(!DigestFile(m_dir.filePath(QStringLiteral("missing")), -1));
    }

    void theNameIsHiddenBesideTheTargetAndBounded_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("short") << QStringLiteral("report.pdf");
        QTest::newRow("255 bytes") << QString(255, QLatin1Char('n'));
        // Two-byte characters across the cut: no character is split.
        QTest::newRow("255 bytes of two-byte characters") << QString(127, QChar(0xe9)) + QLatin1Char('x');
        QTest::newRow("four-byte characters")
            << QString::fromUtf8(QByteArray(60, 'a') + QByteArray(48, '\xf0').replace('\xf0', "\xf0\x9f\x98\x80"));
    }
    void theNameIsHiddenBesideTheTargetAndBounded()
    {
        QFETCH(QString, name);
        const QString path = PartialFiles::PathFor(target(name), offer());
        const QString file = QFileInfo(path).fileName();
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(target(name)).absolutePath());
        QVERIFY(file.startsWith(QLatin1Char('.')));
        QVERIFY(file.endsWith(QLatin1String(".parlino-part")));
        QVERIFY(PartialFiles::IsPartialName(file));
        QVERIFY(file.toUtf8().size() <= 255);
        QVERIFY(!file.contains(QChar::ReplacementCharacter));
        QCOMPARE(QString::fromUtf8(file.toUtf8()), file);
        QVERIFY(file.contains(name.left(20)));
    }

    void onlyTheSameOfferAndPlaceFindTheSameFile_data()
    {
        QTest::addColumn<QString>("senderId");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("digest");
        QTest::addColumn<QString>("targetName");
        QTest::addColumn<bool>("same");
        const PartialOffer o = offer();
        QTest::newRow("the same") << o.senderId << o.fileName << o.size << o.digest << "report.pdf" << true;
        QTest::newRow("the ID in other letters")
            << "ann@EXAMPLE.com" << o.fileName << o.size << o.digest << "report.pdf" << true;
        QTest::newRow("another sender") << "bob@example.com" << o.fileName << o.size << o.digest << "report.pdf"
                                        << false;
        QTest::newRow("another name") << o.senderId << "report2.pdf" << o.size << o.digest << "report.pdf" << false;
        QTest::newRow("another size") << o.senderId << o.fileName << o.size + 1 << o.digest << "report.pdf" << false;
        QTest::newRow("other content") << o.senderId << o.fileName << o.size << ContentDigest::Of("x") << "report.pdf"
                                       << false;
        QTest::newRow("saved elsewhere") << o.senderId << o.fileName << o.size << o.digest << "mine.pdf" << false;
    }
    void onlyTheSameOfferAndPlaceFindTheSameFile()
    {
        QFETCH(QString, senderId);
        QFETCH(QString, fileName);
        QFETCH(qint64, size);
        QFETCH(QByteArray, digest);
        QFETCH(QString, targetName);
        QFETCH(bool, same);
        const QString first = PartialFiles::PathFor(target(), offer());
        const QString second =
            PartialFiles::PathFor(target(targetName), PartialOffer{senderId, fileName, size, digest});
        QCOMPARE(first == second, same);
    }

    void aCutTransferIsFoundAgain()
    {
        PartialFiles store(list());
        QString path;
        {
            PartialFiles::Opening o = store.open(target(), offer(), kNow);
            QCOMPARE(int(o.status), int(PartialFiles::Status::Opened));
            QCOMPARE(o.file->held(), 0);
            QVERIFY(o.file->append("first part, "));
            QVERIFY(o.file->append("second part"));
            path = o.file->path();
            QCOMPARE(store.listed(), QStringList{path});
        }  // the transfer is cut off: closed, kept
        QVERIFY(QFileInfo(path).isHidden());
        QCOMPARE(modeOf(path), QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(!QFile::exists(target()));
        PartialFiles::Opening again = store.open(target(), offer(), kNow);
        QCOMPARE(int(again.status), int(PartialFiles::Status::Opened));
        QCOMPARE(again.file->path(), path);
        QCOMPARE(again.file->held(), 23);
        ContentDigest state;
        const std::optional<QByteArray> d = again.file->digestHeld(state);
        QVERIFY(d);
        QCOMPARE(*d, ContentDigest::Of("first part, second part"));
        QVERIFY(again.file->append("!"));
        state.add("!");
        QCOMPARE(state.result(), ContentDigest::Of(readFile(path)));
    }

    void aPartialFileHoldingNothingGoesWhenClosed()
    {
        PartialFiles store(list());
        QString path;
        {
            PartialFiles::Opening o = store.open(target(), offer(), kNow);
            QVERIFY(o.file);
            path = o.file->path();
            QVERIFY(QFile::exists(path));
        }
        QVERIFY(!QFile::exists(path));
        QVERIFY(store.listed().isEmpty());
    }

    void aPartialFileThatCannotBeThatOneStartsEmpty_data()
    {
        QTest::addColumn<int>("ageDays");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("held");
        QTest::newRow("six days old") << 6 << 500ll << 500ll;
        QTest::newRow("all of the file") << 0 << 1000ll << 1000ll;
        QTest::newRow("eight days old") << 8 << 500ll << 0ll;
        QTest::newRow("longer than the file") << 0 << 1001ll << 0ll;
    }
    void aPartialFileThatCannotBeThatOneStartsEmpty()
    {
        QFETCH(int, ageDays);
        QFETCH(qint64, bytes);
        const QString path = PartialFiles::PathFor(target(), offer(1000));
        QVERIFY(writeFile(path, QByteArray(bytes, 'p')));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(setAge(path, ageDays));
        PartialFiles store(list());
        PartialFiles::Opening o = store.open(target(), offer(1000), kNow);
        QVERIFY(o.file);
        QTEST(o.file->held(), "held");
        QCOMPARE(QFileInfo(path).size(), o.file->held());
    }

    void aPartialFileIsNotShared()
    {
        PartialFiles store(list());
        PartialFiles::Opening first = store.open(target(), offer(), kNow);
        QVERIFY(first.file);
        QVERIFY(first.file->append("some"));
        PartialFiles::Opening second = store.open(target(), offer(), kNow);
        QCOMPARE(int(second.status), int(PartialFiles::Status::Busy));
        QVERIFY(!second.file);
        QCOMPARE(readFile(first.file->path()), QByteArray("some"));
    }

    void aLinkAtThePartialNameIsNotFollowed()
    {
        const QString elsewhere = m_dir.filePath(QStringLiteral("precious"));
        QVERIFY(writeFile(elsewhere, "keep me"));
        const QString path = PartialFiles::PathFor(target(), offer());
        QVERIFY(QFile::link(elsewhere, path));
        PartialFiles store(list());
        PartialFiles::Opening o = store.open(target(), offer(), kNow);
        QCOMPARE(int(o.status), int(PartialFiles::Status::Failed));
        QVERIFY(!o.error.isEmpty());
        QCOMPARE(readFile(elsewhere), QByteArray("keep me"));
        QVERIFY(store.listed().isEmpty());
    }

    void theTargetIsReplacedOnlyAtCommit()
    {
        QVERIFY(writeFile(target(), "the old report"));
        QVERIFY(QFile::setPermissions(target(), kOwnerReadWriteGroupRead));
        PartialFiles store(list());
        PartialFiles::Opening o = store.open(target(), offer(), kNow);
        QVERIFY(o.file);
        QVERIFY(o.file->append("the new report"));
        QCOMPARE(readFile(target()), QByteArray("the old report"));
        const QString path = o.file->path();
        QVERIFY2(o.file->commit(target()), qPrintable(o.file->errorString()));
        QCOMPARE(readFile(target()), QByteArray("the new report"));
        QCOMPARE(modeOf(target()), kOwnerReadWriteGroupRead);
        QVERIFY(!QFile::exists(path));
        QVERIFY(store.listed().isEmpty());
        o.file.reset();
        QCOMPARE(readFile(target()), QByteArray("the new report"));
    }

    void aNewTargetGetsTheUsersDefaultMode()
    {
        const mode_t before = umask(027);
        PartialFiles store(list());
        PartialFiles::Opening o = store.open(target(), offer(), kNow);
        QVERIFY(o.file && o.file->append("new"));
        const bool committed = o.file->commit(target());
        umask(before);
        QVERIFY(committed);
        QCOMPARE(modeOf(target()), kOwnerReadWriteGroupRead);
    }

    void aDiscardedPartialFileIsGone()
    {
        PartialFiles store(list());
        PartialFiles::Opening o = store.open(target(), offer(), kNow);
        QVERIFY(o.file && o.file->append("bytes"));
        const QString path = o.file->path();
        o.file->discard();
        QVERIFY(!QFile::exists(path));
        QVERIFY(store.listed().isEmpty());
        QVERIFY(!QFile::exists(target()));
    }

    void theSweepDeletesOldPartialFilesAndNothingElse()
    {
        PartialFiles store(list());
        const auto make = [&](const QString& name) {
            PartialFiles::Opening o = store.open(target(name), offer(), kNow);
            if (o.file) o.file->append("bytes");
            return o;
        };
        QString old, fresh, busyPath;
        {
            old = make(QStringLiteral("old.bin")).file->path();
            fresh = make(QStringLiteral("fresh.bin")).file->path();
        }
        PartialFiles::Opening busy = make(QStringLiteral("busy.bin"));
        busyPath = busy.file->path();
        QVERIFY(setAge(old, 8));
        QVERIFY(setAge(busyPath, 8));
        QVERIFY(setAge(fresh, 6));
        // A list changed by someone: a file that is not a partial file, a
        // partial file's name on a folder, and one that is gone.
        const QString precious = m_dir.filePath(QStringLiteral("precious.doc"));
        QVERIFY(writeFile(precious, "mine"));
        QVERIFY(setAge(precious, 30));
        const QString folder = m_dir.filePath(QStringLiteral(".folder.parlino-part"));
        QVERIFY(QDir().mkpath(folder));
        QFile listFile(list());
        QVERIFY(listFile.open(QIODevice::Append));
        for (const QString& p : {precious, folder, m_dir.filePath(QStringLiteral(".gone.parlino-part"))})
            listFile.write(QFile::encodeName(p).toPercentEncoding("/") + '\n');
        listFile.write("relative/.x.parlino-part\n" + QByteArray(9000, 'z') + "\n");
        listFile.close();

        QCOMPARE(store.sweep(kNow), 1);
        QVERIFY(!QFile::exists(old));
        QVERIFY(QFile::exists(fresh));
        QVERIFY(QFile::exists(busyPath));
        QCOMPARE(readFile(precious), QByteArray("mine"));
        QVERIFY(QFileInfo(folder).isDir());
        QStringList left = store.listed();
        left.sort();
        QStringList expected{fresh, busyPath};
        expected.sort();
        QCOMPARE(left, expected);
        // Once nobody writes it, the old one goes too.
        busy.file.reset();
        QCOMPARE(store.sweep(kNow), 1);
        QCOMPARE(store.listed(), QStringList{fresh});
    }

    void theListIsBounded()
    {
        PartialFiles store(list());
        QStringList paths;
        for (int i = 0; i < PartialFiles::MaxListed; ++i) {
            PartialFiles::Opening o = store.open(target(QStringLiteral("f%1").arg(i)), offer(), kNow);
            QVERIFY(o.file && o.file->append("x"));
            paths << o.file->path();
            // Written in turn, the first longest ago.
            QVERIFY(setAge(paths.last(), PartialFiles::MaxListed - i));
        }
        QCOMPARE(store.listed().size(), PartialFiles::MaxListed);
        PartialFiles::Opening one = store.open(target(QStringLiteral("one more")), offer(), kNow);
        QVERIFY(one.file);
        const QStringList listed = store.listed();
        QCOMPARE(listed.size(), PartialFiles::MaxListed);
        QVERIFY(listed.contains(one.file->path()));
        QVERIFY(!listed.contains(paths.first()));
        QVERIFY(!QFile::exists(paths.first()));
        QVERIFY(QFile::exists(paths[1]));
    }
};

QTEST_GUILESS_MAIN(PartialFilesTest)
#include "test_partial_files.moc"
