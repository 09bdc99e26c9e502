#pragma once

#include "alerts/AlertProtocol.h"
#include "base/settings/CachedFlags.h"
#include "base/threads/LockedObjectList.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class SecurityService;
class AlertsUi;
class ByteBudget;
class CAlertListenSocket;
class CAlertSocket;
class Clock;
class LocalAddressService;
class NamedSounds;
class NoticeService;
class ServiceListener;
class SettingsStore;
class UserIdentity;
struct AlertDisplay;

// One contact an alert may go to: online when the address is not empty.
struct AlertRecipient {
    QString id;
    QString address;
};

// The alerts as the rest of the program sees them: AlertList with every live
// alert connection, the listener on the alert port, the Send Alert command,
// and the "Alert!" windows that are open. Connections are handed this object
// and reach the program only through it. UI thread only, but for AlertList,
// which shutdown walks under its lock.
//
// Bounds on what other hosts can make this side hold: at most
// MaxOpenAlertWindows "Alert!" windows at once (an alert past that is
// answered ADND and not shown); the listener's caps on connections (in all
// and per address, CAlertListenSocket); an accepted connection closes when no
// complete ALRT came within TimeLimitMs, and AnsweredLingerMs after its
// answer if the sender keeps it open; a connection of ours that is not
// answered within TimeLimitMs of connecting closes too; a message is at most
// AlertProtocol::MaxMessage bytes, and what unfinished messages hold counts
// against the program's budget for them.
class AlertService : public QObject
{
    Q_OBJECT
public:
    struct Context {
        UserIdentity& identity;
        SettingsStore& settings;
        CachedFlags& flags;
        AlertsUi& ui;
        NoticeService& notices;
        NamedSounds& sounds;
        const Clock& clock;
        LocalAddressService& localAddress;
        // Adds a line to the group chat view, where the answers to the
        // alerts sent show (and are logged).
        std::function<void(const QString& name, const QString& text, unsigned colour)> groupLine;
        PortNumbers ports;
        // Bytes of unfinished messages, all connections of the program together.
        ByteBudget& pendingBytes;
        // The identity key, the setting and the keys known for each ID.
        SecurityService& security;
    };

    static constexpr int MaxOpenAlertWindows = 8;
    static constexpr int TimeLimitMs = 60'000;
    static constexpr int AnsweredLingerMs = 5'000;

    explicit AlertService(Context context, QObject* parent = nullptr);
    ~AlertService() override;

    const Context& context() const { return m_context; }
    LockedObjectList<CAlertSocket>& AlertList() { return m_alertList; }
    const LockedObjectList<CAlertSocket>& AlertList() const { return m_alertList; }

    // Start-up: the listener on the alert port at the bind address; it is
    // there even when the port is taken (then it does not listen).
    CAlertListenSocket* CreateAlertListener();
    ServiceListener* listener() const;
    // Shutdown: every connection of AlertList is closed and deleted, then the
    // listener. Open "Alert!" windows go with the main window.
    void CloseAlertsForExit();

    // The Send Alert command: the "Send Alert" dialog on owner, then an alert
    // to every online contact of recipients(toAll): with toAll every contact
    // of the open list in list order, otherwise the selected contacts in the
    // list's order. anySelected: somebody is selected in the contact list.
    void SendAlertToMembers(QObject* owner, bool anySelected,
                            const std::function<QList<AlertRecipient>(bool toAll)>& recipients);
    // One connection per recipient with an address, in order; the others are
    // skipped without a word.
    void SendAlert(const QList<AlertRecipient>& recipients, const QString& text);

    // Opens an "Alert!" window unless MaxOpenAlertWindows are open; false
    // when none was opened.
    bool ShowAlert(const AlertDisplay& alert);
    int openAlertWindows() const { return m_openWindows; }

    // Who this side is, as ALRT tells it to a recipient at that address: the
    // ID and nick name settings and the address that recipient reaches this
    // machine at (see LocalAddressService).
    AlertProtocol::Sender CurrentSender(const QHostAddress& peer) const;
    void addGroupLine(const QString& name, const QString& text, unsigned colour) const
    {
        if (m_context.groupLine) m_context.groupLine(name, text, colour);
    }

    // Tests shorten the time limit (and with it the linger after an answer).
    void setTimeLimitMs(int ms) { m_timeLimitMs = ms; }
    int timeLimitMs() const { return m_timeLimitMs; }

private:
    Context m_context;
    LockedObjectList<CAlertSocket> m_alertList;
    QPointer<CAlertListenSocket> m_listener;
    int m_openWindows = 0;
    int m_timeLimitMs = TimeLimitMs;
};
