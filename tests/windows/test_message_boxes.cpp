// The program's message boxes show a bounded part of what a peer sent: the
// first 1,024 characters, then "...", as plain text, in a box no wider than
// its screen; a long ID in a security box never pushes the fingerprints out.
#include "base/text/DisplayText.h"
#include "base/ui/MessageBox.h"
#include "windows/WidgetsUi.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace {

// Once the modal box is up, reads it and closes it (tried every 20 ms, so
// a box that is late does not leave the test waiting for ever).
void whenTheBoxIsUp(std::function<void(QMessageBox*)> read)
{
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, read = std::move(read)] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            read(box);
            box->reject();
            poll->deleteLater();
        }
    });
    poll->start();
}

struct Shown {
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    bool fits = false;
};

}  // namespace

class TestMessageBoxes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aBoxShowsTheBeginningOfALongText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("a stranger's ERR of 300 KB") << QString(300 * 1024, QLatin1Char('e'));
        QTest::newRow("a 1,500-character ID in a notice")
            << QStringLiteral("Sorry, \"%1\" has terminated your chat session!").arg(QString(1500, QLatin1Char('i')));
        QTest::newRow("markup") << QStringLiteral("<b>bold</b> <img src=\"x.png\">") + QString(2000, QLatin1Char('m'));
        QTest::newRow("short") << QStringLiteral("Unrecognized command: WHAT");
    }
    void aBoxShowsTheBeginningOfALongText()
    {
        QFETCH(QString, text);
        WidgetsUi ui;
        Shown seen;
        whenTheBoxIsUp([&seen](QMessageBox* box) {
            seen.text = box->text();
            seen.format = box->textFormat();
            seen.fits = box->frameGeometry().width() <= box->screen()->availableGeometry().width();
        });
        ui.messageBox(nullptr, text, QStringLiteral("Chat Error"), Mb::Ok);
        QCOMPARE(seen.format, Qt::PlainText);
        QVERIFY(seen.fits);
        const QString expected =
            text.size() > DisplayText::BoxChars ? text.left(DisplayText::BoxChars) + DisplayText::CutMark : text;
        QCOMPARE(DisplayText::WithoutBreakOpportunities(seen.text), expected);
    }

    void aLongIdLeavesTheFingerprintsInTheKeyChangeBox()
    {
        WidgetsUi ui;
        const QString id(1000, QLatin1Char('i'));
        const QString known = QStringLiteral("1111 2222 3333 4444 5555 6666 7777 8888");
        const QString now = QStringLiteral("9999 aaaa bbbb cccc dddd eeee ffff 0000");
        QString text;
        whenTheBoxIsUp([&text](QMessageBox* box) { text = box->text(); });
        ui.askKeyChange(id, known, now);
        QVERIFY2(text.contains(known) && text.contains(now), qPrintable(text.right(200)));
        QVERIFY(!text.contains(id));
    }

    void unencryptedBoxesAnswerSafelyUnlessAsked_data()
    {
        // Which box, the button clicked (none: Escape), and the answer.
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("click");
        QTest::addColumn<int>("answer");
        QTest::newRow("not encrypted, escape") << "plain" << QString() << 2;
        QTest::newRow("not encrypted, continue") << "plain" << QStringLiteral("Continue Unencrypted") << 1;
        QTest::newRow("not encrypted, end") << "plain" << QStringLiteral("End Chat") << 2;
        QTest::newRow("group, escape") << "group" << QString() << 2;
        QTest::newRow("group, pass on") << "group" << QStringLiteral("Pass My Lines On") << 1;
    }
    void unencryptedBoxesAnswerSafelyUnlessAsked()
    {
        QFETCH(QString, box);
        QFETCH(QString, click);
        QFETCH(int, answer);
        WidgetsUi ui;
        const QString id = QString(1000, QLatin1Char('i')) + QStringLiteral("@example.com");
        QString text, defaultButton;
        auto* poll = new QTimer;
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!shown) return;
            text = shown->text();
            defaultButton = shown->defaultButton() ? shown->defaultButton()->text() : QString();
            QAbstractButton* target = nullptr;
            for (QAbstractButton* b : shown->buttons()) {
                if (b->text() == click) target = b;
            }
            if (target) {
                target->click();
            } else {
                QTest::keyClick(shown, Qt::Key_Escape);
            }
            poll->deleteLater();
        });
        poll->start();
        const int got = box == QLatin1String("plain") ? ui.askPlainForKnownKey(id)
                                                      : ui.askGroupRelay(QStringLiteral("hal@example.com"), id);
        QCOMPARE(got, answer);
        QCOMPARE(defaultButton,
                 box == QLatin1String("plain") ? QStringLiteral("End Chat") : QStringLiteral("Keep Them Encrypted"));
        // However long the ID, the box stays readable.
        QVERIFY(!text.contains(id));
        QVERIFY(text.contains(QStringLiteral("without encryption"))
                || text.contains(QStringLiteral("did not encrypt")));
    }
};

QTEST_MAIN(TestMessageBoxes)
#include "test_message_boxes.moc"
