/*
 * Shows notices from whichever thread asks and returns the box's answer to the caller. ShowNotice
 * first deals with the cases that open no box, then calls the user interface directly on the UI
 * thread or queues the call there and blocks the worker. Both sides of that wait share one
 * PendingBox under its mutex.
 */
#include "app/Notices.h"

#include "app/AppUi.h"
#include "app/ChatViewApi.h"
#include "app/KibbitApp.h"
#include "app/MessageBox.h"
#include "app/Strings.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

constexpr unsigned kAlertColour = 255;  // pure red

// A plain AppUi supplies the dismissed answer: IDOK for an Ok box, IDNO for YesNo, otherwise
// IDCANCEL.
int answerWithoutAsking(unsigned type) { return AppUi().messageBox(nullptr, QString(), QString(), type); }

// A box asked for by a worker thread: shown by the UI thread while the worker
// waits. The worker gives up waiting when the program starts to shut down, so
// the UI thread's wait for the worker can never meet the worker's wait for it.
struct PendingBox {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    bool abandoned = false;
    int result = IDCANCEL;
};

int showFromWorker(CKibbitApp* app, QObject* owner, const QString& text, const QString& caption, unsigned type)
{
    // Shared ownership, because a worker that gives up returns while the queued call may still use
    // the box.
    auto box = std::make_shared<PendingBox>();
    // Becomes null if the owner is destroyed before the UI thread gets to the call.
    QPointer<QObject> ownerGuard(owner);
    QMetaObject::invokeMethod(
        app,
        [app, box, ownerGuard, text, caption, type] {
            {
                std::lock_guard g(box->mutex);
                if (box->abandoned) return;
            }
            // The mutex is free while the box is open; otherwise the worker could not wake to
            // notice the shutdown.
            const int r = app->ui().messageBox(ownerGuard.data(), text, caption, type);
            std::lock_guard g(box->mutex);
            box->result = r;
            box->answered = true;
            box->done.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(box->mutex);
    while (!box->answered) {
        // Nothing signals the condition at shutdown, so the wait ends every 50 ms to look at
        // exiting().
        if (box->done.wait_for(lock, std::chrono::milliseconds(50), [&] { return box->answered; })) break;
        if (app->exiting()) {
            box->abandoned = true;
            return answerWithoutAsking(type);
        }
    }
    return box->result;
}

}  // namespace

int ShowNotice(QObject* owner, const QString& text, const QString& caption, unsigned type)
{
    CKibbitApp* app = CKibbitApp::instance();
    if (!app) return answerWithoutAsking(type);
    // Under Do Not Disturb the text becomes a line in the group chat view, if there is one, and
    // nobody waits.
    if (app->GetDoNotDisturb()) {
        if (IChatView* view = app->groupChatView()) view->AddLine(Text::AlertSpeaker, text, kAlertColour);
        return IDOK;
    }
    const bool onUiThread =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    if (onUiThread) return app->ui().messageBox(owner, text, caption, type);
    if (app->exiting()) return answerWithoutAsking(type);
    return showFromWorker(app, owner, text, caption, type);
}

// Goes straight to the box, without the thread hop or the Do Not Disturb check of ShowNotice, so
// call it on the UI thread.
void ShowResourceMessage(int id)
{
    CKibbitApp* app = CKibbitApp::instance();
    if (!app) return;
    app->ui().messageBox(nullptr, LoadString(id), Text::Parlino, Mb::Ok);
}
