/*
 * Gives tests a message bus of their own and a notification service on it that they can steer.
 * PrivateBus starts the daemon and learns its address, connect() opens named connections to it,
 * and registerOn() puts the service on one of them. Calls then arrive through the bus and are
 * recorded, while click() and dismiss() send the signals back.
 */
#include "NotificationService.h"

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

PrivateBus::PrivateBus()
{
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    // Without forking, the daemon stays the child that the destructor can stop; the address it
    // prints is the line read below.
    m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    m_daemon.start();
    if (!m_daemon.waitForStarted(5000)) return;
    // Waits for a whole line; an exit or five silent seconds end the loop, and an empty address
    // makes running() false.
    while (m_daemon.state() == QProcess::Running && !m_daemon.canReadLine()) {
        if (!m_daemon.waitForReadyRead(5000)) break;
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    for (const QString& n : m_names) QDBusConnection::disconnectFromBus(n);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) m_daemon.kill();
        m_daemon.waitForFinished(1000);
    }
}

QDBusConnection PrivateBus::connect(const QString& name) const
{
    // The name is kept for the destructor to disconnect. Use a new one each time: Qt returns the
    // existing connection for a known name.
    const_cast<PrivateBus*>(this)->m_names << name;
    return QDBusConnection::connectToBus(m_address, name);
}

NotificationService::NotificationService(QStringList capabilities)
    : m_capabilities(std::move(capabilities))
{
}

bool NotificationService::registerOn(QDBusConnection connection)
{
    m_connection = std::make_unique<QDBusConnection>(connection);
    // The object goes first, so whoever sees the service name finds it there.
    if (!m_connection->registerObject(kPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        return false;
    return m_connection->registerService(kService);
}

void NotificationService::unregister()
{
    if (!m_connection) return;
    m_connection->unregisterService(kService);
    m_connection->unregisterObject(kPath);
}

quint32 NotificationService::Notify(const QString& app_name, quint32 replaces_id, const QString& app_icon,
                                    const QString& summary, const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, qint32 expire_timeout)
{
    // As the real services do: a replacement keeps its number while the one
    // it replaces is shown, and gets a new one otherwise.
    const quint32 id = replaces_id && showing.contains(replaces_id) ? replaces_id : m_nextId++;
    if (!showing.contains(id)) showing << id;
    received << Notification{id, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout};
    return id;
}

void NotificationService::CloseNotification(quint32 id)
{
    closedOnRequest << id;
    // An id no longer showing is recorded above but sends no signal.
    if (showing.removeAll(id)) Q_EMIT NotificationClosed(id, 3);
}

void NotificationService::click(quint32 id, const QString& action)
{
    // Sent before the close, so the receiver hears of the action while the notification still
    // counts as open.
    Q_EMIT ActionInvoked(id, action);
    // A click closes it, as the services do.
    if (showing.removeAll(id)) Q_EMIT NotificationClosed(id, 2);
}

void NotificationService::dismiss(quint32 id)
{
    if (showing.removeAll(id)) Q_EMIT NotificationClosed(id, 2);
}
