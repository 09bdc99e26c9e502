// The prompt queue: one prompt at a time, from the event loop, in order; a
// full queue refuses; an owner that goes takes its waiting prompts along (or
// leaves them to show, disowned) and its continuation never runs.
#include "base/ui/PromptQueue.h"

#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

class PromptQueueTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void promptsRunOneAtATimeFromTheEventLoopInOrder()
    {
        PromptQueue queue;
        QStringList events;
        int depth = 0;
        int deepest = 0;
        // Each prompt runs a modal loop, as a box does; more prompts are
        // posted while it is open.
        auto modal = [&](const QString& name) {
            return [&, name] {
                ++depth;
                deepest = std::max(deepest, depth);
                events << name;
                if (name == QLatin1String("a")) {
                    queue.post(nullptr, [&] {
                        events << QStringLiteral("c");
                        return 3;
                    });
                }
                QEventLoop loop;
                QTimer::singleShot(20, &loop, &QEventLoop::quit);
                loop.exec();
                --depth;
                return 7;
            };
        };
        int answers = 0;
        QVERIFY(queue.post(nullptr, modal(QStringLiteral("a")), [&](int answer) {
            QCOMPARE(answer, 7);
            events << QStringLiteral("a done");
            ++answers;
        }));
        QVERIFY(queue.post(nullptr, modal(QStringLiteral("b"))));
        // Nothing runs inside the call that posts.
        QVERIFY(events.isEmpty());
        QTRY_COMPARE(events.size(), 4);
        QCOMPARE(events, (QStringList{"a", "a done", "b", "c"}));
        QCOMPARE(deepest, 1);
        QCOMPARE(answers, 1);
    }

    void aFullQueueRefusesAndAClosedOneTakesNothing()
    {
        PromptQueue queue(3);
        int shown = 0;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(queue.post(nullptr, [&] { return ++shown; }));
        }
        QVERIFY(!queue.post(nullptr, [&] { return ++shown; }));
        QCOMPARE(queue.waiting(), 3);
        QTRY_COMPARE(shown, 3);
        QVERIFY(queue.post(nullptr, [&] { return ++shown; }));
        queue.close();
        QCOMPARE(queue.waiting(), 0);
        QVERIFY(!queue.post(nullptr, [&] { return ++shown; }));
        QTest::qWait(20);
        QCOMPARE(shown, 3);
    }

    void anOwnerThatGoesTakesItsPromptsAlong()
    {
        PromptQueue queue;
        auto owner = std::make_unique<QObject>();
        auto other = std::make_unique<QObject>();
        QStringList events;
        // The first prompt is shown while the owner goes: it ends, but its
        // continuation does not run; the owner's waiting prompt is dropped.
        queue.post(
            owner.get(),
            [&] {
                events << QStringLiteral("shown");
                owner.reset();
                return 1;
            },
            [&](int) { events << QStringLiteral("done after the owner went"); });
        QObject* waitingOwner = other.get();
        queue.post(waitingOwner, [&] {
            events << QStringLiteral("dropped one shown");
            return 1;
        });
        queue.post(nullptr, [&] {
            events << QStringLiteral("unowned");
            return 1;
        });
        queue.drop(waitingOwner);
        QTRY_COMPARE(events.size(), 2);
        QTest::qWait(20);
        QCOMPARE(events, (QStringList{"shown", "unowned"}));
        QCOMPARE(queue.waiting(), 0);
        QVERIFY(!queue.busy());
    }

    void anOwnerThatDisownsItsPromptsLeavesThemToShow()
    {
        PromptQueue queue;
        auto owner = std::make_unique<QObject>();
        auto other = std::make_unique<QObject>();
        QStringList events;
        // A prompt that notes its name when shown and when its continuation runs.
        auto post = [&](QObject* by, const QString& name) {
            queue.post(
                by,
                [&events, name] {
                    events << name;
                    return 1;
                },
                [&events, name](int) { events << name + QStringLiteral(" done"); });
        };
        post(owner.get(), QStringLiteral("first"));
        post(other.get(), QStringLiteral("other"));
        post(owner.get(), QStringLiteral("second"));
        // The owner goes: what it asked still shows, in its place, with
        // nothing run after it; another owner's prompt is untouched.
        queue.disown(owner.get());
        owner.reset();
        QCOMPARE(queue.waiting(), 3);
        QTRY_COMPARE(events.size(), 4);
        QTest::qWait(20);
        QCOMPARE(events, (QStringList{"first", "other", "other done", "second"}));
    }

    void jobsHandedFromOtherThreadsRunOnItsThreadInTheirOrder()
    {
        PromptQueue queue;
        std::vector<int> ran[2];
        bool elsewhere = false;
        std::vector<std::thread> workers;
        for (int w = 0; w < 2; ++w) {
            workers.emplace_back([&, w] {
                for (int i = 0; i < 100; ++i) {
                    queue.runOnOwnThread([&, w, i] {
                        if (QThread::currentThread() != queue.thread()) elsewhere = true;
                        ran[w].push_back(i);
                    });
                }
            });
        }
        for (std::thread& t : workers) t.join();
        // Nothing runs inside the call; everything runs from the event loop.
        QVERIFY(ran[0].empty() && ran[1].empty());
        QTRY_VERIFY(ran[0].size() == 100 && ran[1].size() == 100);
        QVERIFY(!elsewhere);
        for (const std::vector<int>& r : ran) QVERIFY(std::is_sorted(r.begin(), r.end()));
    }
};

QTEST_GUILESS_MAIN(PromptQueueTest)
#include "test_prompt_queue.moc"
