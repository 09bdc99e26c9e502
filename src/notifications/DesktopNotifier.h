#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;
class SettingsStore;

// Tells the desktop what arrived while the user looks elsewhere, through the
// desktop's notification service (org.freedesktop.Notifications on the
// session bus). Any subsystem may ask it, through a hook the application
// object wires.
//
// A notification names its sender (nick name and ID), carries a short
// plain-text body and the program's icon, and clicking it runs its activate
// callback (which raises the window or dialog it is about). Notifications
// given the same key replace each other: one per chat window however many
// lines come. None is shown under Do Not Disturb or with the setting
// showNotifications off. Without a service on the bus nothing is shown and
// nothing fails: every call is asynchronous and its errors are dropped.
//
// The service's capabilities are asked before the first notification, so
// that a body goes out escaped exactly when the service reads markup.
//
// Bounds: at most MaxTracked notifications are remembered for their
// activation (the oldest is forgotten past that; the service still shows
// it); at most MaxWaiting wait while the service's capabilities are asked
// (later ones with a key replace their waiting one, the rest are dropped).
//
// UI thread only.
class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    enum class Kind { ChatLine, ChatRequest, MailedRequest, Alert, FileOffer };

    struct Context {
        // showNotifications, read at each notification.
        const SettingsStore& settings;
        const std::atomic<int>& doNotDisturb;
    };
    // How the program shows itself in its notifications.
    struct Appearance {
        // The program's name as the service shows it ("Parlino", or the brand).
        QString appName = QStringLiteral("Parlino");
        // The icon's name in the desktop's icon theme, and its pixels (RGBA,
        // row by row, width * height * 4 bytes) for a copy whose icon the
        // theme does not hold; empty pixels: the name alone.
        QString iconName = QStringLiteral("parlino");
        int iconWidth = 0;
        int iconHeight = 0;
        QByteArray iconRgba;
    };

    static constexpr int MaxTracked = 64;
    static constexpr int MaxWaiting = 16;
    static inline const QString Service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString Path = QStringLiteral("/org/freedesktop/Notifications");

    using Activate = std::function<void()>;

    // Looks for the service on the session bus, joined at start(): joining
    // waits for the bus, which the first window need not.
    explicit DesktopNotifier(Context context, QObject* parent = nullptr);
    // bus: where the service is looked for (a test's private bus).
    DesktopNotifier(Context context, QDBusConnection bus, QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Shows a notification of that kind from that sender, unless Do Not
    // Disturb or the setting say no (false then). key: a notification still
    // shown with the same key is replaced (null: always a new one).
    bool notify(Kind kind, const QString& senderNick, const QString& senderId, const QString& body, Activate activate,
                const void* key = nullptr);
    // Closes the notification of that key, if one is shown, and forgets it.
    void withdraw(const void* key);
    // The setting showNotifications and Do Not Disturb allow notifications now.
    bool allowed() const;

    // The summary of a notification of that kind from that sender.
    static QString Summary(Kind kind, const QString& senderNick, const QString& senderId);

    void setAppearance(Appearance appearance) { m_appearance = std::move(appearance); }
    const Appearance& appearance() const { return m_appearance; }

    // Another bus (tests); what was known of the old one is forgotten.
    void setBus(QDBusConnection bus);
    QDBusConnection bus() const { return m_bus; }
    // Joins the session bus, unless a bus was given (setBus, the constructor).
    void start();
    // The service's capabilities, once asked (empty before, or without one).
    QStringList capabilities() const { return m_capabilities.value_or(QStringList()); }

Q_SIGNALS:
    // A Notify call came back: id is the service's number for it (0: failed).
    void delivered(quint32 id);

private Q_SLOTS:
    void onActionInvoked(quint32 id, const QString& action);
    void onNotificationClosed(quint32 id, quint32 reason);

private:
    struct Message {
        Kind kind;
        QString summary, body;
        Activate activate;
        const void* key;
    };
    struct Shown {
        quint64 token = 0;
        quint32 id = 0;
        const void* key = nullptr;
        Activate activate;
        // A Notify call for this entry is on its way; what came meanwhile.
        bool inFlight = false;
        std::optional<Message> next;
        // Withdrawn while its call was on its way: closed when the id comes.
        bool closeOnReply = false;
    };

    void connectSignals();
    void askCapabilities();
    void send(Message message);
    void sendNow(Shown& entry, Message message);
    void onNotified(QDBusPendingCallWatcher* call, quint64 token);
    void closeId(quint32 id);
    void withdrawAll();
    Shown* findKey(const void* key);
    Shown* findId(quint32 id);
    Shown* findToken(quint64 token);

    Context m_context;
    Appearance m_appearance;
    QDBusConnection m_bus;
    QDBusServiceWatcher* m_watcher = nullptr;
    // Asked once a service answers; reset when it goes away.
    std::optional<QStringList> m_capabilities;
    bool m_asking = false;
    bool m_busGiven = false;
    std::deque<Message> m_waiting;
    // What was shown, oldest first: for activation, replacement and withdrawal.
    std::deque<Shown> m_shown;
    // Names each entry, so that a reply finds its own (and none after setBus).
    quint64 m_nextToken = 1;
};
