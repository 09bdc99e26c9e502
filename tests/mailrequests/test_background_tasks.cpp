// Background tasks: their start and stop rules, the application's sweep of
// finished tasks, and their end at shutdown.

#include "TestSupport.h"

#include "mailrequests/BackgroundTask.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// What a task did, kept outside it so it can be read after the task is gone.
struct Record {
    // Raised on entry to Run, so a test that sees 1 knows the work is under way. The fields are
    // atomic because Run writes them while the test's thread reads them.
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};  // lets Run return
    std::atomic<bool> sawCancel{false};
    // Set as the last step of Run, after the delay that follows a cancel.
    std::atomic<bool> leftRun{false};
    std::atomic<int> onDone{0};
    std::atomic<bool> destroyed{false};
};

// Runs until released or cancelled, then returns 40 + the number of its run.
class GateTask : public CBackgroundTask
{
public:
    explicit GateTask(std::shared_ptr<Record> record)
        : m_record(std::move(record))
    {
    }
    // Stop has to come in this destructor: Run uses m_record, which is gone by the time the base
    // destructor runs. It also means that destroyed is set only after Run has ended.
    ~GateTask() override
    {
        Stop();
        m_record->destroyed = true;
    }
    int Run() override
    {
        // Keeps this run's own number: the first run returns 41, the second 42.
        const int run = ++m_record->runs;
        while (!m_record->release && !CancelRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The loop ends for either reason, so the request is checked again. A task both released
        // and cancelled counts as cancelled.
        if (CancelRequested()) {
            m_record->sawCancel = true;
            // Some work still under way when the request came.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        m_record->leftRun = true;
        return 40 + run;
    }
    void OnDone() override { ++m_record->onDone; }

private:
    std::shared_ptr<Record> m_record;
};

// Gives up after 2000 waits of 5 ms, about 10 s, and then returns false so that the test fails
// instead of hanging.
bool waitUntilDone(const CBackgroundTask& task)
{
    for (int i = 0; i < 2000 && !task.IsDone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return task.IsDone();
}

}  // namespace

class TasksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startRunsTheWorkOnceAndRecordsItsResult();
    void startOnARunningTaskDoesNothing();
    void finishedTaskCanBeStartedAgain();
    void stopWaitsForRunToReturn();
    void deletingAFinishedTaskDoesNotWait();
    void deletingATaskThatNeverStartedReturns();
    void sweepDeletesOnlyFinishedTasks();
    void shutdownStopsAndDeletesEveryTask();
};

void TasksTest::startRunsTheWorkOnceAndRecordsItsResult()
{
    auto r = std::make_shared<Record>();
    GateTask task(r);
    QCOMPARE(task.IsRunning(), 0);
    QCOMPARE(task.IsDone(), 0);
    task.Start();
    QCOMPARE(task.IsRunning(), 1);
    // Run is still held at its gate, so there is no result to see yet.
    QCOMPARE(task.GetResult(), 0);
    r->release = true;
    QVERIFY(waitUntilDone(task));
    QCOMPARE(task.IsRunning(), 0);
    QCOMPARE(task.GetResult(), 41);
    QCOMPARE(r->runs.load(), 1);
    QVERIFY(!r->sawCancel);
}

void TasksTest::startOnARunningTaskDoesNothing()
{
    auto r = std::make_shared<Record>();
    GateTask task(r);
    task.Start();
    // Waits until Run has really been entered, so the next calls meet a task at work.
    QTRY_COMPARE(r->runs.load(), 1);
    // Had either call led to another run, the count would pass 1 and the result could reach 42.
    task.Start();
    task.Start();
    r->release = true;
    QVERIFY(waitUntilDone(task));
    QCOMPARE(r->runs.load(), 1);
    QCOMPARE(task.GetResult(), 41);
}

void TasksTest::finishedTaskCanBeStartedAgain()
{
    auto r = std::make_shared<Record>();
    GateTask task(r);
    // The gate is opened before the first start and stays open, so neither run waits.
    r->release = true;
    task.Start();
    QVERIFY(waitUntilDone(task));
    task.Start();
    QVERIFY(waitUntilDone(task));
    QCOMPARE(r->runs.load(), 2);
    QCOMPARE(task.GetResult(), 42);
}

void TasksTest::stopWaitsForRunToReturn()
{
    auto r = std::make_shared<Record>();
    GateTask task(r);
    task.Start();
    QTRY_COMPARE(r->runs.load(), 1);
    // Nothing releases the gate here, so only the cancel request can end Run. The 100 ms that Run
    // then spends would expose a Stop that returned early, because leftRun would still be false.
    task.Stop();
    // Stop came back only after Run had finished its last step.
    QVERIFY(r->sawCancel);
    QVERIFY(r->leftRun);
    QCOMPARE(task.IsDone(), 1);
    QCOMPARE(task.IsRunning(), 0);
}

void TasksTest::deletingAFinishedTaskDoesNotWait()
{
    auto r = std::make_shared<Record>();
    auto* task = new GateTask(r);
    r->release = true;
    task->Start();
    QVERIFY(waitUntilDone(*task));
    delete task;
    QVERIFY(r->destroyed);
    QVERIFY(!r->sawCancel);  // Run had returned on its own
}

void TasksTest::deletingATaskThatNeverStartedReturns()
{
    // No thread exists yet, so the Stop in the destructor must not wait for one.
    auto r = std::make_shared<Record>();
    delete new GateTask(r);
    QVERIFY(r->destroyed);
    QCOMPARE(r->runs.load(), 0);
}

void TasksTest::sweepDeletesOnlyFinishedTasks()
{
    TestApp t;
    BackgroundTasks& tasks = t.app.tasks();
    auto finishedA = std::make_shared<Record>();
    auto running = std::make_shared<Record>();
    auto finishedB = std::make_shared<Record>();
    finishedA->release = true;
    finishedB->release = true;
    // The task list takes over these raw pointers and the sweep deletes them. After it, a and c
    // must not be touched; only their records may be read.
    auto* a = new GateTask(finishedA);
    auto* b = new GateTask(running);
    auto* c = new GateTask(finishedB);
    tasks.StartTask(a);
    tasks.StartTask(b);
    tasks.StartTask(c);
    QCOMPARE(tasks.TaskList().count(), 3);
    // Waits just for the two released tasks; b stays at its gate, so the sweep finds both kinds in
    // the list.
    QVERIFY(waitUntilDone(*a));
    QVERIFY(waitUntilDone(*c));

    tasks.SweepTasks();
    QCOMPARE(tasks.TaskList().count(), 1);
    QCOMPARE(tasks.TaskList().at(0), b);
    QCOMPARE(finishedA->onDone.load(), 1);
    QCOMPARE(finishedB->onDone.load(), 1);
    QVERIFY(finishedA->destroyed);
    QVERIFY(finishedB->destroyed);
    QCOMPARE(running->onDone.load(), 0);
    QVERIFY(!running->destroyed);

    // The survivor was left in working order: it can still finish, and the next sweep collects it.
    running->release = true;
    QVERIFY(waitUntilDone(*b));
    tasks.SweepTasks();
    QVERIFY(tasks.TaskList().isEmpty());
    QCOMPARE(running->onDone.load(), 1);
}

void TasksTest::shutdownStopsAndDeletesEveryTask()
{
    TestApp t;
    QStringList steps;
    t.app.setTrace([&](const QString& step) { steps << step; });
    QVERIFY(t.start());
    auto r = std::make_shared<Record>();
    t.app.tasks().StartTask(new GateTask(r));
    // Without this wait, shutdown might come before Run was entered, and sawCancel would prove
    // nothing.
    QTRY_COMPARE(r->runs.load(), 1);
    // The record is never released, so the task can end only by being cancelled.
    t.app.ExitInstance();
    QVERIFY(r->sawCancel);
    QVERIFY(r->leftRun);
    QVERIFY(r->destroyed);
    QCOMPARE(r->onDone.load(), 0);  // only the sweep calls OnDone
    QVERIFY(t.app.tasks().TaskList().isEmpty());
    // After the directory sign-off, before the connections are closed.
    const qsizetype deleted = steps.indexOf(QStringLiteral("tasks deleted"));
    // A missing step has index -1. If no deletion was traced, this comparison cannot hold, and a
    // missing close of the connections fails the next one.
    QVERIFY(deleted > steps.indexOf(QStringLiteral("signed off")));
    QVERIFY(deleted < steps.indexOf(QStringLiteral("connections closed")));
}

QTEST_GUILESS_MAIN(TasksTest)
#include "test_background_tasks.moc"
