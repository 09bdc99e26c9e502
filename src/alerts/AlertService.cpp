#include "alerts/AlertService.h"

#include "alerts/AlertDisplay.h"
#include "alerts/AlertKeys.h"
#include "alerts/AlertListenSocket.h"
#include "alerts/AlertSocket.h"
#include "alerts/AlertsUi.h"
#include "base/net/LocalAddress.h"
#include "base/settings/SettingsKeys.h"
#include "base/settings/SettingsStore.h"
#include "base/settings/UserIdentity.h"

#include <memory>

AlertService::AlertService(Context context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{
}

// Shutdown may have closed everything already; the second call then finds an empty list and a null
// listener.
AlertService::~AlertService() { CloseAlertsForExit(); }

CAlertListenSocket* AlertService::CreateAlertListener()
{
    if (!m_listener) {
        m_listener = new CAlertListenSocket(*this);
        m_listener->Listen(m_context.localAddress.bindAddress(), static_cast<quint16>(m_context.ports.alert));
    }
    return m_listener;
}

ServiceListener* AlertService::listener() const { return m_listener.data(); }

void AlertService::CloseAlertsForExit()
{
    m_alertList.deleteAll();
    // Connections that have ended but wait for the event loop to delete them
    // go now too: they must not outlive this object.
    qDeleteAll(findChildren<CAlertSocket*>(Qt::FindDirectChildrenOnly));
    delete m_listener.data();
}

void AlertService::SendAlertToMembers(QObject* owner, bool anySelected,
                                      const std::function<QList<AlertRecipient>(bool toAll)>& recipients)
{
    AlertsUi::SendAlertEntry entry;
    entry.choice = m_context.settings.readInt(Keys::SendAlertAllGreen) ? 1 : 0;
    entry.anySelected = anySelected;
    if (!m_context.ui.runSendAlertDialog(owner, entry)) return;
    // Reached only when the dialog was confirmed, so cancelling leaves the stored choice as it
    // was.
    m_context.settings.writeInt(Keys::SendAlertAllGreen, entry.choice);
    if (recipients) SendAlert(recipients(entry.sendToAll), entry.text);
}

void AlertService::SendAlert(const QList<AlertRecipient>& recipients, const QString& text)
{
    for (const AlertRecipient& r : recipients) {
        if (r.address.isEmpty()) continue;
        auto* connection = new CAlertSocket(*this, r.id, r.address, text);
        connection->Connect(r.address, m_context.ports.alert);
        m_alertList.append(connection);
    }
}

bool AlertService::ShowAlert(const AlertDisplay& alert)
{
    // With eight windows open the ninth alert is refused, and the count stays at 8.
    if (m_openWindows >= MaxOpenAlertWindows) return false;
    // Counted before the window opens, and uncounted once, however often
    // (or early) the window reports that it closed.
    ++m_openWindows;
    // The window may report its closing after this object is gone; the QPointer is null by then.
    QPointer<AlertService> self(this);
    // Shared by all copies of the callback, so whichever runs first uses up the one decrement.
    auto open = std::make_shared<bool>(true);
    auto closed = [self, open] {
        if (!*open) return;
        *open = false;
        if (self) --self->m_openWindows;
    };
    if (!m_context.ui.showAlertDialog(alert, closed)) {
        // Gives the place back when no window opened; does nothing if the dialog code has already
        // called it.
        closed();
        return false;
    }
    return true;
}

AlertProtocol::Sender AlertService::CurrentSender(const QHostAddress& peer) const
{
    AlertProtocol::Sender me;
    m_context.identity.locked([&me](const SettingsStore& s) {
        me.id = s.readText(Keys::EmailAddress);
        me.nickName = s.readText(Keys::NickName);
    });
    LocalAddressService& local = m_context.localAddress;
    if (local.GetLocalAddress().isEmpty()) local.RefreshLocalAddress();
    me.address = local.GetAnnouncedAddress(peer, m_context.ports.chat).address;
    return me;
}
