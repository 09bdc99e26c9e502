#pragma once

#include <QAbstractButton>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "base/widgets/PeerTextWidgets.h"

// Checks on a shown dialog that a peer's long names put on it: the window is
// no wider than its screen, every button lies inside it, and the named
// label elides its text and keeps it whole.
inline void VerifyFitsItsScreen(QWidget& dialog)
{
    const QScreen* screen = dialog.screen();
    QVERIFY(screen);
    QVERIFY2(dialog.frameGeometry().width() <= screen->availableGeometry().width(),
             qPrintable(QStringLiteral("%1 px wide").arg(dialog.frameGeometry().width())));
    for (const QAbstractButton* b : dialog.findChildren<QAbstractButton*>()) {
        QVERIFY2(dialog.rect().contains(QRect(b->mapTo(&dialog, QPoint(0, 0)), b->size())),
                 qPrintable(b->text() + QStringLiteral(" is outside its dialog")));
    }
}

inline void VerifyElided(const QWidget& dialog, const char* name, const QString& whole)
{
    const auto* label = dialog.findChild<ElidedLabel*>(QLatin1String(name));
    QVERIFY2(label, name);
    QVERIFY2(label->isElided(), name);
    QCOMPARE(label->fullText(), whole);
    QVERIFY(label->text().size() < whole.size());
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
}
