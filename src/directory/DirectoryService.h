#pragma once

#include "base/settings/CachedFlags.h"
#include "base/text/ByteText.h"
#include "base/threads/WorkerThread.h"
#include "directory/DirectoryMarking.h"
#include "directory/DirectoryQueue.h"
#include "directory/DirectoryReachability.h"
#include "directory/ServerAddress.h"

#include <QHostAddress>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class CDirectorySocket;
class Clock;
class LocalAddressService;
class MessageBoxUi;
class UserIdentity;

// What the directory client reports about contacts. The contact list
// document implements it.
class PresenceSink
{
public:
    virtual ~PresenceSink() = default;
    // The server answered a query: the contact with that ID (the bytes of the
    // reply's key, without regard to case) is at address and port, or offline
    // (empty, 0).
    virtual void ContactReported(const ByteText& id, const QString& address, int port) = 0;
};

// The directory client: the request queue, the reply socket on UDP 18231,
// the worker thread that sends, the server's resolved address, and the
// user's own registration.
class DirectoryService
{
public:
    struct Context {
        UserIdentity& identity;
        CachedFlags& flags;
        const Clock& clock;
        // This machine's address, refreshed by the worker; the listen address
        // every datagram goes from.
        LocalAddressService& localAddress;
        // The "!" reply's message box.
        MessageBoxUi& boxes;
        PortNumbers ports;
    };

    explicit DirectoryService(Context context);
    ~DirectoryService();
    DirectoryService(const DirectoryService&) = delete;
    DirectoryService& operator=(const DirectoryService&) = delete;

    // Where query answers go (the open list); null: nowhere.
    void setPresenceSink(PresenceSink* sink) { m_sink = sink; }
    PresenceSink* presenceSink() const { return m_sink; }
    // After the "!" message: ask the user for another identity.
    void setAskIdentity(std::function<void()> ask) { m_askIdentity = std::move(ask); }
    // The session is ending: no identity dialog after a "!" any more.
    void setExitRequested(std::function<bool()> exitRequested) { m_exitRequested = std::move(exitRequested); }

    // Start-up: the reply socket on its port at the bind address (left silent
    // when the port is taken), then the worker.
    void OpenReplySocket(const QHostAddress& bindAddress);
    void StartWorker();
    // Shutdown: the worker stops and is joined; then the queue is emptied and
    // the reply socket closed.
    void StopWorker();
    void CloseReplySocket();

    // The user's own entry: the current registration goes, a new one (when
    // showMe) with its dormant unregistration comes; an earlier unregistration
    // retires, so the server hears the old identifier leave.
    void UpdateDirectoryRegistration();
    // Sign-off at exit: one unregistration datagram, no reply awaited.
    void SignOffDirectory();

    DirectoryQueue& queue() { return m_queue; }
    DirectoryMarking& marking() { return m_marking; }
    // The reply socket's descriptor while it is bound, for the worker to
    // send from; -1 otherwise.
    int replyDescriptor() const { return m_replyDescriptor.load(); }
    // Whether the server answers, for the user.
    DirectoryReachability& reachability() { return m_reachability; }
    DirectoryServerAddress& DirectoryServer() { return m_server; }
    CDirectorySocket* socket() const { return m_socket.get(); }
    WorkerControl& workerControl() { return m_worker; }
    const Context& context() const { return m_context; }

    // For the reply socket.
    void AskIdentityAfterRefusal();
    // While set, the worker sends nothing (a "!" is being answered).
    void setSendingPaused(bool paused) { m_sendingPaused = paused; }
    bool sendingPaused() const { return m_sendingPaused.load(); }
    bool exitRequested() const { return m_exitRequested && m_exitRequested(); }

private:
    Context m_context;
    DirectoryQueue m_queue;
    DirectoryMarking m_marking;
    std::atomic<int> m_replyDescriptor{-1};
    DirectoryReachability m_reachability;
    DirectoryServerAddress m_server;
    std::unique_ptr<CDirectorySocket> m_socket;
    WorkerControl m_worker;
    PresenceSink* m_sink = nullptr;
    std::function<void()> m_askIdentity;
    std::function<bool()> m_exitRequested;
    std::atomic<bool> m_sendingPaused{false};
};
