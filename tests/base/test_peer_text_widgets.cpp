// The widgets that show a peer's text in a window: a name elided in the
// middle with the whole of it in the tooltip (never read as markup) and on
// copy, at a width that does not grow with the name; a text box whose long
// runs are given places to break and whose copy is the text as it came.
#include "base/text/DisplayText.h"
#include "base/widgets/PeerTextWidgets.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QTest>
#include <QTextDocumentFragment>

class PeerTextWidgetsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("elided");
        QTest::newRow("an e-mail address") << QStringLiteral("bob@example.org") << false;
        QTest::newRow("4,095 characters") << QString(4095, QLatin1Char('n')) << true;
        QTest::newRow("markup") << QStringLiteral("<b>bold</b><img src=\"/etc/passwd\">")
                                       + QString(400, QLatin1Char('x'))
                                << true;
        QTest::newRow("with spaces") << QString(300, QLatin1Char(' ')).replace(QLatin1Char(' '), QStringLiteral("ab "))
                                     << true;
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, elided);
        QDialog dialog;
        auto* layout = new QHBoxLayout(&dialog);
        auto* label = new ElidedLabel(name, "name");
        layout->addWidget(label);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(label->fullText(), name);
        QCOMPARE(label->isElided(), elided);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // However long the name, the width it asks for is that of a few dozen characters.
        QVERIFY(label->sizeHint().width()
                <= label->fontMetrics().averageCharWidth() * ElidedLabel::HintChars + 2 * label->margin() + 2);
        if (!elided) {
            QCOMPARE(label->text(), name);
            QVERIFY(label->toolTip().isEmpty());
            return;
        }
        const QString shown = label->text();
        QVERIFY(shown.contains(QChar(0x2026)));
        QVERIFY(name.startsWith(shown.section(QChar(0x2026), 0, 0)));
        QVERIFY(name.endsWith(shown.section(QChar(0x2026), 1)));
        // The tooltip holds it whole, as text: its markup is shown, not obeyed.
        const QString tip = QTextDocumentFragment::fromHtml(label->toolTip()).toPlainText();
        QCOMPARE(DisplayText::WithoutBreakOpportunities(tip).simplified(), name.simplified());
        // Copying what is selected takes the whole name.
        QApplication::clipboard()->clear();
        label->setSelection(0, 3);
        label->setFocus();
        QTest::keySequence(label, QKeySequence::Copy);
        QCOMPARE(QApplication::clipboard()->text(), name);
    }

    void aNameOnSeveralLinesIsShownOnOne()
    {
        ElidedLabel label(QStringLiteral("Bob\nand\tAnn\r"));
        QCOMPARE(label.text(), QStringLiteral("Bob and Ann "));
        QCOMPARE(label.fullText(), QStringLiteral("Bob\nand\tAnn\r"));
    }

    void aTextBoxBreaksLongRunsAndCopiesTheTextAsItCame()
    {
        const QString text = QString(56 * 1024, QLatin1Char('y')) + QStringLiteral("\nsecond line");
        PeerTextBox box(text);
        QVERIFY(box.isReadOnly());
        QVERIFY(box.toPlainText().count(QChar(DisplayText::BreakOpportunity)) > 0);
        box.selectAll();
        box.copy();
        QCOMPARE(QApplication::clipboard()->text(), text);
    }
};

QTEST_MAIN(PeerTextWidgetsTest)
#include "test_peer_text_widgets.moc"
