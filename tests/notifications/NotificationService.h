#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

// A D-Bus daemon of the test's own (dbus-daemon --session), so that no test
// meets another's notification service or the desktop's.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    // The daemon runs and said where it listens.
    bool running() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    // A new connection to the bus under that connection name.
    QDBusConnection connect(const QString& name) const;

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

// A notification service for tests: registered on a bus as
// org.freedesktop.Notifications, it records every call and can play the
// user (a click: ActionInvoked; a dismissal: NotificationClosed).
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        quint32 id;
        QString appName;
        quint32 replacesId;
        QString appIcon, summary, body;
        QStringList actions;
        QVariantMap hints;
        qint32 timeout;
    };

    explicit NotificationService(QStringList capabilities = {QStringLiteral("body"), QStringLiteral("actions")});
    // Registers on that connection; false when the name is taken.
    bool registerOn(QDBusConnection connection);
    void unregister();

    // Every Notify in the order received, and the ids closed on request.
    QList<Notification> received;
    QList<quint32> closedOnRequest;
    // The notifications shown now, by id.
    QList<quint32> showing;

    void click(quint32 id, const QString& action = QStringLiteral("default"));
    void dismiss(quint32 id);

public Q_SLOTS:
    QStringList GetCapabilities() const { return m_capabilities; }
    quint32 Notify(const QString& app_name, quint32 replaces_id, const QString& app_icon, const QString& summary,
                   const QString& body, const QStringList& actions, const QVariantMap& hints, qint32 expire_timeout);
    void CloseNotification(quint32 id);

Q_SIGNALS:
    void ActionInvoked(quint32 id, const QString& action_key);
    void NotificationClosed(quint32 id, quint32 reason);

private:
    QStringList m_capabilities;
    std::unique_ptr<QDBusConnection> m_connection;
    quint32 m_nextId = 1;
};
