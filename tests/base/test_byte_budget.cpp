// The budget of bytes held for unfinished messages: framers charge what they
// hold, give it back as messages complete or the framer goes, and overflow
// once the budget has no room.
#include "base/wire/ByteBudget.h"
#include "base/wire/NulFramer.h"

#include <QTest>

#include <memory>
#include <vector>

class ByteBudgetTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framersShareOneBudget()
    {
        ByteBudget budget(64 * 1024);
        std::vector<std::unique_ptr<NulFramer>> framers;
        const QByteArray piece(10 * 1024, 'x');
        int overflowed = -1;
        for (int i = 0; i < 20 && overflowed < 0; ++i) {
            framers.push_back(std::make_unique<NulFramer>(NulFramer::DefaultCap, &budget));
            framers.back()->feed(piece);
            QByteArray m;
            if (framers.back()->next(m) == NulFramer::Status::Overflow) overflowed = i;
        }
        // Each framer alone is far below its message cap; together they are
        // not: the one that would pass the budget overflows.
        QVERIFY(overflowed > 0);
        QVERIFY(budget.used() <= budget.limit());
        framers.clear();
        QCOMPARE(budget.used(), 0);
    }

    void completedMessagesGiveTheirBytesBack()
    {
        ByteBudget budget(1024 * 1024);
        {
            NulFramer f(NulFramer::DefaultCap, &budget);
            f.feed(QByteArray(200 * 1024, 'a'));
            QVERIFY(budget.used() >= 200 * 1024);
            f.feed(QByteArrayView("\0", 1));
            QByteArray m;
            QCOMPARE(f.next(m), NulFramer::Status::Message);
            QCOMPARE(m.size(), 200 * 1024);
            // An idle framer keeps next to nothing.
            QVERIFY(budget.used() <= 4096);
            f.feed(QByteArray(1000, 'b'));
            f.clear();
            QVERIFY(budget.used() <= 4096);
        }
        QCOMPARE(budget.used(), 0);
    }

    void withoutABudgetOnlyTheCapCounts()
    {
        NulFramer f(16);
        f.feed(QByteArray(17, 'z'));
        QByteArray m;
        QCOMPARE(f.next(m), NulFramer::Status::Overflow);
    }
};

QTEST_GUILESS_MAIN(ByteBudgetTest)
#include "test_byte_budget.moc"
