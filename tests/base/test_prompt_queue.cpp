// The prompt queue: one prompt at a time, from the event loop, in order; a
// full queue refuses, notices leave places for questions, and one source
// gets only its share; a stranger's notices fold into one that counts those
// whose owners are still there; an owner that goes takes its waiting prompts
// along and its continuation never runs; a held queue shows nothing.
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
        PromptQueue queue(PromptQueue::Limits{.places = 3, .noticePlaces = 3});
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

    // Each post is "KIND SOURCE [FOLD]": N a notice, Q a question; "-" is no
    // source. accepted holds y or n for each, in order.
    void placesAndSharesBoundWhatWaits_data()
    {
        QTest::addColumn<QStringList>("posts");
        QTest::addColumn<QString>("accepted");
        QTest::addColumn<int>("waiting");
        // Limits: 5 places, 3 for notices, 2 of each kind per source.
        QTest::newRow("notices leave places for questions")
            << QStringList{"N a", "N b", "N c", "N d", "Q a", "Q b", "Q c"} << "yyynyyn" << 5;
        QTest::newRow("a source's share of notices") << QStringList{"N a", "N a", "N a", "N b"} << "yyny" << 3;
        QTest::newRow("a source's share of questions")
            << QStringList{"Q a", "Q a", "Q a", "Q b", "Q -"} << "yynyy" << 4;
        QTest::newRow("the user's own questions have no share")
            << QStringList{"Q -", "Q -", "Q -", "Q -", "Q -", "Q -"} << "yyyyyn" << 5;
        QTest::newRow("a stranger's notices fold into two places")
            << QStringList{"N a f", "N a f", "N a f", "N a f", "N a f", "N b f", "Q b"} << "yyyyyyy" << 4;
        QTest::newRow("a share for each kind of notice")
            << QStringList{"N a f", "N a f", "N a g", "N a f", "N a f"} << "yyyyy" << 3;
        QTest::newRow("a fold needs a notice place") << QStringList{"N a", "N b", "N c f", "N c f"} << "yyyn" << 3;
        QTest::newRow("questions never fold") << QStringList{"Q a f", "Q a f", "Q a f"} << "yyn" << 2;
    }
    void placesAndSharesBoundWhatWaits()
    {
        QFETCH(QStringList, posts);
        QFETCH(QString, accepted);
        QFETCH(int, waiting);
        PromptQueue queue(
            PromptQueue::Limits{.places = 5, .noticePlaces = 3, .sourceNotices = 2, .sourceQuestions = 2});
        QString got;
        for (const QString& post : posts) {
            const QStringList f = post.split(QLatin1Char(' '));
            PromptQueue::Ask ask;
            ask.kind = f[0] == QLatin1String("N") ? PromptQueue::Kind::Notice : PromptQueue::Kind::Question;
            ask.source = f[1] == QLatin1String("-") ? QString() : f[1];
            if (f.size() > 2) {
                ask.foldKey = f[2];
                ask.showFolded = [](int) { return 1; };
            }
            ask.show = [] { return 1; };
            got += queue.post(std::move(ask)) ? QLatin1Char('y') : QLatin1Char('n');
        }
        QCOMPARE(got, accepted);
        QCOMPARE(queue.waiting(), waiting);
    }

    void foldedNoticesShowOnceForTheOwnersStillThere()
    {
        PromptQueue queue;
        std::vector<std::unique_ptr<QObject>> owners;
        for (int i = 0; i < 5; ++i) owners.push_back(std::make_unique<QObject>());
        QStringList shown, done;
        for (int i = 0; i < 5; ++i) {
            PromptQueue::Ask ask;
            ask.kind = PromptQueue::Kind::Notice;
            ask.owner = owners[size_t(i)].get();
            ask.source = QStringLiteral("127.0.60.10");
            ask.foldKey = QStringLiteral("unrecognised");
            ask.show = [&shown, i] {
                shown << QStringLiteral("own %1").arg(i);
                return 1;
            };
            ask.showFolded = [&shown](int count) {
                shown << QStringLiteral("%1 more").arg(count);
                return 1;
            };
            ask.done = [&done, i](int) { done << QString::number(i); };
            QVERIFY(queue.post(std::move(ask)));
        }
        // The first waits as it is; the other four stand in one prompt.
        QCOMPARE(queue.waiting(), 2);
        // One owner is dropped (its prompts with it), one simply goes.
        queue.drop(owners[2].get());
        owners[3].reset();
        QTRY_COMPARE(shown.size(), 2);
        QTest::qWait(20);
        QCOMPARE(shown, (QStringList{"own 0", "2 more"}));
        QCOMPARE(done, (QStringList{"0", "1", "4"}));
        QCOMPARE(queue.waiting(), 0);
    }

    void aFoldWhoseOwnersAllWentIsNotShown()
    {
        PromptQueue queue;
        auto first = std::make_unique<QObject>();
        auto second = std::make_unique<QObject>();
        QStringList shown;
        for (QObject* owner : {first.get(), second.get(), second.get()}) {
            PromptQueue::Ask ask;
            ask.kind = PromptQueue::Kind::Notice;
            ask.owner = owner;
            ask.source = QStringLiteral("127.0.60.11");
            ask.foldKey = QStringLiteral("unrecognised");
            ask.show = [&shown] {
                shown << QStringLiteral("own");
                return 1;
            };
            ask.showFolded = [&shown](int count) {
                shown << QStringLiteral("%1 more").arg(count);
                return 1;
            };
            QVERIFY(queue.post(std::move(ask)));
        }
        queue.drop(second.get());
        QCOMPARE(queue.waiting(), 1);
        QTRY_COMPARE(shown.size(), 1);
        QTest::qWait(20);
        QCOMPARE(shown, QStringList{"own"});
    }

    void aHeldQueueShowsNothingUntilReleased()
    {
        PromptQueue queue;
        queue.hold();
        QStringList shown;
        for (const char* name : {"a", "b"}) {
            QVERIFY(queue.post(nullptr, [&shown, name] {
                shown << QString::fromLatin1(name);
                return 1;
            }));
        }
        QTest::qWait(50);
        QVERIFY(shown.isEmpty());
        queue.release();
        QTRY_COMPARE(shown, (QStringList{"a", "b"}));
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
