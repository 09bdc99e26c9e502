#include "base/ui/Notices.h"

#include "base/text/Strings.h"
#include "base/threads/ThreadSafety.h"
#include "base/ui/MessageBox.h"
#include "base/ui/PromptQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <memory>

namespace {

constexpr unsigned kAlertColour = 255;  // pure red

bool onUiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// A box asked for by a worker thread: shown by the UI thread while the worker
// waits. The worker gives up waiting when the program starts to shut down, so
// the UI thread's wait for the worker can never meet the worker's wait for it.
struct PendingBox {
    Mutex mutex;
    std::condition_variable_any done;
    bool answered GUARDED_BY(mutex) = false;
    bool abandoned GUARDED_BY(mutex) = false;
    int result GUARDED_BY(mutex) = IDCANCEL;
};

}  // namespace

int MessageBoxUi::messageBox(QObject*, const QString&, const QString&, unsigned type)
{
    return DismissedBoxAnswer(type);
}

int DismissedBoxAnswer(unsigned type)
{
    switch (type & Mb::ButtonsMask) {
    case Mb::Ok:
        return IDOK;
    case Mb::YesNo:
        return IDNO;
    default:
        return IDCANCEL;
    }
}

NoticeService::NoticeService(MessageBoxUi& ui, PromptQueue& prompts, const std::atomic<int>& doNotDisturb)
    : m_ui(ui)
    , m_prompts(prompts)
    , m_doNotDisturb(doNotDisturb)
{
}

void NoticeService::setDoNotDisturbLines(AddLine addLine) { m_doNotDisturbLines = std::move(addLine); }

bool NoticeService::divertForDoNotDisturb(const QString& text)
{
    if (!m_doNotDisturb.load()) return false;
    if (m_doNotDisturbLines) m_doNotDisturbLines(Text::AlertSpeaker, text, kAlertColour);
    return true;
}

int NoticeService::ShowNotice(QObject* owner, const QString& text, const QString& caption, unsigned type)
{
    if (divertForDoNotDisturb(text)) return IDOK;
    if (onUiThread()) return m_ui.messageBox(owner, text, caption, type);
    if (m_exiting) return DismissedBoxAnswer(type);
    return showFromWorker(owner, text, caption, type);
}

bool NoticeService::PostNotice(const NoticeOrigin& origin, const QString& text, const QString& caption, unsigned type,
                               std::function<void(int)> then)
{
    if (divertForDoNotDisturb(text)) {
        if (then) then(IDOK);
        return true;
    }
    QPointer<QObject> guard(origin.owner);
    PromptQueue::Ask ask;
    ask.kind = PromptQueue::Kind::Notice;
    ask.owner = origin.owner;
    ask.source = origin.source;
    ask.show = [this, guard, text, caption, type] { return m_ui.messageBox(guard.data(), text, caption, type); };
    ask.done = std::move(then);
    if (origin.foldedText) {
        ask.foldKey = origin.foldKey;
        ask.showFolded = [this, caption, type, foldedText = origin.foldedText](int count) {
            return m_ui.messageBox(nullptr, foldedText(count), caption, type);
        };
    }
    return m_prompts.post(std::move(ask));
}

int NoticeService::showFromWorker(QObject* owner, const QString& text, const QString& caption, unsigned type)
{
    auto box = std::make_shared<PendingBox>();
    auto answer = [box](int r) {
        MutexLock g(box->mutex);
        box->result = r;
        box->answered = true;
        box->done.notify_all();
    };
    QPointer<QObject> ownerGuard(owner);
    m_prompts.runOnOwnThread([this, box, answer, ownerGuard, text, caption, type] {
        {
            MutexLock g(box->mutex);
            if (box->abandoned) return;
        }
        const bool queued = m_prompts.post(
            nullptr,
            [this, box, ownerGuard, text, caption, type] {
                {
                    MutexLock g(box->mutex);
                    if (box->abandoned) return DismissedBoxAnswer(type);
                }
                return m_ui.messageBox(ownerGuard.data(), text, caption, type);
            },
            answer);
        if (!queued) answer(DismissedBoxAnswer(type));
    });
    MutexLock lock(box->mutex);
    while (!box->answered) {
        box->done.wait_for(lock, std::chrono::milliseconds(50));
        if (!box->answered && m_exiting) {
            box->abandoned = true;
            return DismissedBoxAnswer(type);
        }
    }
    return box->result;
}

void NoticeService::ShowResourceMessage(const QString& text) { m_ui.messageBox(nullptr, text, Text::Parlino, Mb::Ok); }
