// The three windows of a transfer: "File Request!" with its answers (1, 2,
// and 3 when its connection goes) and the size as people read it; the
// progress windows with their texts, their bar, how much is through, the
// line under the bar, and Cancel ending the connection; a sender's long ID
// and file name on windows that stay on their screen; Save As from
// Downloads, then the last folder.
#include "DialogFit.h"
#include "FileTransferFixture.h"

#include "filetransfer/FileProtocol.h"
#include "filetransfer/widgets/FileProgressDlg.h"
#include "filetransfer/widgets/FileRequestDlg.h"
#include "windows/WidgetsUi.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

namespace {

// Builds the transfer windows directly and drives them with clicks and key presses. The request
// dialog needs only a FileOffer on the stack: it is constructed from a pointer to the offer, and
// offer.dialog then leads back to it. The progress window needs a started FileFixture, because its
// connection is tied to that application's FileTransfers and has to be in the transfer list before
// Cancel can take it out.
const QString kApp = QStringLiteral("127.0.3.40");

// findChildren() searches all descendants, so fixed texts on labels without a known object name
// can be checked too.
QStringList labelTexts(const QWidget& w)
{
    QStringList out;
    for (const QLabel* l : w.findChildren<QLabel*>()) out << l->text();
    return out;
}

// A sending connection of a small file, offered as name to id, in the
// fixture's transfer list; null when the file could not be made.
CFileSocket* sendingConnection(FileFixture& f, const QString& name, const QString& id,
                               const QByteArray& content = "notes")
{
    const QString path = f.path(QStringLiteral("notes.txt"));
    auto file = std::make_unique<QFile>(path);
    if (!WriteFile(path, content) || !file->open(QIODevice::ReadOnly)) return nullptr;
    auto* c = new CFileSocket(f.files(), std::move(file), name, id, QStringLiteral("127.0.3.41"));
    f.files().TransferList().append(c);
    return c;
}

}  // namespace

class FileDialogsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void requestDialogShowsTheOffer()
    {
        FileOffer offer{QStringLiteral("bob@example.com"), QStringLiteral("My File.txt"), 1'234'567, nullptr,
                        QStringLiteral("encrypted")};
        CFileRequestDlg dialog(&offer);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("File Request!"));
        QCOMPARE(offer.dialog, &dialog);
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("id"))->text(), QStringLiteral("bob@example.com"));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("fileName"))->text(), QStringLiteral("My File.txt"));
        QCOMPARE(dialog.sizeLabel()->text(), QStringLiteral("1.2 MB (1,234,567 bytes)"));
        // Whether it came encrypted, in words.
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("security"))->text(), QStringLiteral("encrypted"));
        QVERIFY(labelTexts(dialog).contains(QStringLiteral("Would you like to receive this file now?")));
        QCOMPARE(dialog.yesButton()->text(), QStringLiteral("Yes"));
        QCOMPARE(dialog.noButton()->text(), QStringLiteral("No"));
        QVERIFY(dialog.yesButton()->isDefault());
    }

    void requestDialogAnswers_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("yes") << 0 << 1;
        QTest::newRow("return") << 1 << 1;
        QTest::newRow("no") << 2 << 2;
        QTest::newRow("escape") << 3 << 2;
        QTest::newRow("connection gone") << 4 << 3;
    }
    void requestDialogAnswers()
    {
        QFETCH(int, how);
        FileOffer offer{QStringLiteral("bob"), QStringLiteral("a.txt"), 3, nullptr, {}};
        CFileRequestDlg dialog(&offer);
        QTimer::singleShot(0, &dialog, [&] {
            switch (how) {
            case 0:
                dialog.yesButton()->click();
                break;
            case 1:
                QTest::keyClick(&dialog, Qt::Key_Return);
                break;
            case 2:
                dialog.noButton()->click();
                break;
            case 3:
                QTest::keyClick(&dialog, Qt::Key_Escape);
                break;
            default:
                offer.dialog->requestDestroyed();
                break;
            }
        });
        QTEST(dialog.exec(), "result");
    }

    // Save As of a received file opens in the user's Downloads folder (from
    // user-dirs.dirs), then where the last file went while that folder is
    // there.
    void saveAsStartsInDownloadsThenTheLastFolder()
    {
        TestApp t;
        const QString downloads = QDir::homePath() + QStringLiteral("/Fetched");
        const QString elsewhere = QDir::homePath() + QStringLiteral("/Elsewhere");
        QVERIFY(QDir().mkpath(downloads) && QDir().mkpath(elsewhere));
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        const QString userDirs = config + QStringLiteral("/user-dirs.dirs");
        QVERIFY(QDir().mkpath(config));
        QVERIFY(WriteFile(userDirs, "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"));
        WidgetsUi ui;
        ui.setServices(&t.windows());

        QStringList startedIn;
        QString answer;
        QTimer answering;
        connect(&answering, &QTimer::timeout, &answering, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            startedIn << dialog->directory().absolutePath();
            if (answer.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(answer);
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
        answering.start(10);
        answer = elsewhere + QStringLiteral("/report.pdf");
        QCOMPARE(ui.getSaveFilePath(QStringLiteral("report.pdf")), answer);
        answer.clear();
        QCOMPARE(ui.getSaveFilePath(QStringLiteral("next.pdf")), QString());
        QVERIFY(QDir(elsewhere).removeRecursively());
        QCOMPARE(ui.getSaveFilePath(QStringLiteral("last.pdf")), QString());
        QCOMPARE(startedIn, QStringList({downloads, elsewhere, downloads}));
        QFile::remove(userDirs);
    }

    void progressWindowsShowTheTransfer_data()
    {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("peerLabel");
        QTest::newRow("send") << true << "Send File"
                              << "To:";
        QTest::newRow("receive") << false << "Receive File"
                                 << "From:";
    }
    void progressWindowsShowTheTransfer()
    {
        QFETCH(bool, sending);
        QFETCH(QString, caption);
        QFETCH(QString, peerLabel);
        FileFixture f(kApp);
        QVERIFY(f.ok);
        CFileSocket* c = sendingConnection(f, QStringLiteral("notes.txt"), QStringLiteral("bob@example.com"),
                                           QByteArray(3'000'000, 'n'));
        QVERIFY(c);
        QPointer<CFileSocket> connection(c);

        FileProgressView* view = OpenFileProgressWindow(*c, sending);
        auto* window = dynamic_cast<FileProgressDlg*>(view);
        QVERIFY(window);
        QPointer<FileProgressDlg> alive(window);
        QVERIFY(window->isVisible());
        QVERIFY(!window->isModal());
        QCOMPARE(window->windowTitle(), caption);
        QVERIFY(labelTexts(*window).contains(peerLabel));
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("fileName"))->text(), QStringLiteral("notes.txt"));
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("peer"))->text(), QStringLiteral("bob@example.com"));
        QCOMPARE(window->bar()->minimum(), 0);
        QCOMPARE(window->bar()->maximum(), 100);
        QCOMPARE(window->sizeLabel()->text(), QStringLiteral("0 bytes of 2.9 MB (3,000,000 bytes)"));
        view->SetProgress(42);
        QCOMPARE(window->bar()->value(), 42);
        // A line under the bar only when there is something to say.
        QVERIFY(window->note()->isHidden());
        view->SetNote(QStringLiteral("Resuming at 42 %"));
        QVERIFY(window->note()->isVisible());
        QCOMPARE(window->note()->text(), QStringLiteral("Resuming at 42 %"));
        view->SetNote(QString());
        QVERIFY(window->note()->isHidden());

        // Cancel ends the connection, which closes the window.
        window->cancelButton()->click();
        QCOMPARE(f.transfers(), 0);
        QTRY_VERIFY(!connection);
        QTRY_VERIFY(!alive);
    }

    void longNamesLeaveTheWindowsOnTheirScreen()
    {
        // The longest fields an offer carries.
        const QString id(FileProtocol::MaxField, QLatin1Char('i'));
        const QString name = QString(FileProtocol::MaxField - 4, QLatin1Char('f')) + QStringLiteral(".txt");
        FileOffer offer{id, name, 1'234'567, nullptr, QStringLiteral("not encrypted")};
        CFileRequestDlg dialog(&offer);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        VerifyFitsItsScreen(dialog);
        VerifyElided(dialog, "id", id);
        VerifyElided(dialog, "fileName", name);

        FileFixture f(kApp);
        QVERIFY(f.ok);
        CFileSocket* c = sendingConnection(f, name, id);
        QVERIFY(c);
        auto* window = dynamic_cast<FileProgressDlg*>(OpenFileProgressWindow(*c, true));
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        VerifyFitsItsScreen(*window);
        VerifyElided(*window, "fileName", name);
        VerifyElided(*window, "peer", id);
        window->cancelButton()->click();
    }
};

QTEST_MAIN(FileDialogsTest)
#include "test_file_dialogs.moc"
