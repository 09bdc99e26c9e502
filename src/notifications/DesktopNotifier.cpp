// The client of the desktop notification service. What it sends:
//
//   Notify(app_name s, replaces_id u, app_icon s, summary s, body s,
//          actions as, hints a{sv}, expire_timeout i) -> id u
//   CloseNotification(id u)
//   GetCapabilities() -> as        ("body-markup": bodies are read as markup)
//
// and what it listens to: ActionInvoked(id u, action_key s) when the user
// clicks a notification (its "default" action) and NotificationClosed(id u,
// reason u) when it is gone. Hints: "desktop-entry", "category", "urgency",
// and "image-data" (iiibiiay: width, height, rowstride, has_alpha,
// bits_per_sample, channels, bytes) with the icon's pixels when given.
#include "notifications/DesktopNotifier.h"

#include "base/settings/SettingsStore.h"
#include "notifications/NotificationKeys.h"
#include "notifications/NotificationText.h"
#include "notifications/NotificationTexts.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

#include <algorithm>

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
const QString kDesktopEntry = QStringLiteral("parlino");

QString category(DesktopNotifier::Kind kind)
{
    switch (kind) {
    case DesktopNotifier::Kind::ChatLine:
        return QStringLiteral("im.received");
    case DesktopNotifier::Kind::FileOffer:
        return QStringLiteral("transfer");
    default:
        return QStringLiteral("im");
    }
}

// Used when the caller's text is empty. Chat lines and alerts have no standard text and go out
// with an empty body.
QString defaultBody(DesktopNotifier::Kind kind)
{
    switch (kind) {
    case DesktopNotifier::Kind::ChatRequest:
    case DesktopNotifier::Kind::MailedRequest:
        return NotificationText::ChatRequestBody;
    case DesktopNotifier::Kind::FileOffer:
        return NotificationText::FileOfferBody;
    default:
        return QString();
    }
}

QDBusMessage call(const QString& method)
{
    return QDBusMessage::createMethodCall(DesktopNotifier::Service, DesktopNotifier::Path, kInterface, method);
}

}  // namespace

DesktopNotifier::DesktopNotifier(Context context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_bus(QString())
{
}

// A bus handed in counts as given: its signals are connected at once and start() leaves it alone.
DesktopNotifier::DesktopNotifier(Context context, QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_bus(std::move(bus))
    , m_busGiven(true)
{
    connectSignals();
}

void DesktopNotifier::start()
{
    if (!m_busGiven) setBus(QDBusConnection::sessionBus());
}

// Notifications of a program that has ended could not raise anything.
DesktopNotifier::~DesktopNotifier() { withdrawAll(); }

void DesktopNotifier::withdrawAll()
{
    for (const Shown& s : m_shown) {
        // An ID of 0 means that the first Notify is still unanswered. While this object lives,
        // onNotified() closes such a notification when the reply finds no entry.
        if (s.id) closeId(s.id);
    }
    m_shown.clear();
    m_waiting.clear();
}

// The order matters: signals are disconnected and notifications closed while m_bus is still the
// old bus, since closeId() sends through it.
void DesktopNotifier::setBus(QDBusConnection bus)
{
    delete m_watcher;
    m_watcher = nullptr;
    if (m_bus.isConnected()) {
        m_bus.disconnect(Service, Path, kInterface, QStringLiteral("ActionInvoked"), this,
                         SLOT(onActionInvoked(quint32, QString)));
        m_bus.disconnect(Service, Path, kInterface, QStringLiteral("NotificationClosed"), this,
                         SLOT(onNotificationClosed(quint32, quint32)));
    }
    withdrawAll();
    m_bus = std::move(bus);
    m_busGiven = true;
    // The capabilities belong to the old bus's service; with both values reset, the next
    // notification asks the new one.
    m_capabilities.reset();
    m_asking = false;
    connectSignals();
}

void DesktopNotifier::connectSignals()
{
    // Without a connection there is nothing to listen to, and notify() returns false.
    if (!m_bus.isConnected()) return;
    m_bus.connect(Service, Path, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(quint32, QString)));
    m_bus.connect(Service, Path, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(quint32, quint32)));
    // A service that stops takes its notifications along; the next one may
    // read markup differently.
    m_watcher = new QDBusServiceWatcher(Service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        m_capabilities.reset();
        // Nothing is closed here: the IDs were given out by the old service, and under a new one
        // they could stand for other notifications.
        m_shown.clear();
    });
}

// Read at each notify(), so a changed setting affects the next notification and leaves those on
// screen alone.
bool DesktopNotifier::allowed() const
{
    return !m_context.doNotDisturb.load() && m_context.settings.readInt(Keys::showNotifications) != 0;
}

QString DesktopNotifier::Summary(Kind kind, const QString& senderNick, const QString& senderId)
{
    const QString sender = NotificationFormat::Sender(senderNick, senderId);
    switch (kind) {
    case Kind::ChatLine:
        return sender;
    case Kind::ChatRequest:
        return NotificationText::ChatRequestSummary.arg(sender);
    case Kind::MailedRequest:
        return NotificationText::MailedRequestSummary.arg(sender);
    case Kind::Alert:
        return NotificationText::AlertSummary.arg(sender);
    case Kind::FileOffer:
        return NotificationText::FileOfferSummary.arg(sender);
    }
    return sender;
}

// True means that the message was accepted, not that it is shown: it may still be dropped while
// waiting, or the service may refuse it.
bool DesktopNotifier::notify(Kind kind, const QString& senderNick, const QString& senderId, const QString& body,
                             Activate activate, const void* key)
{
    if (!allowed() || !m_bus.isConnected()) return false;
    QString text = NotificationFormat::OneLine(body, NotificationFormat::MaxBodyLength);
    if (text.isEmpty()) text = defaultBody(kind);
    send(Message{kind, Summary(kind, senderNick, senderId), text, std::move(activate), key});
    return true;
}

void DesktopNotifier::send(Message message)
{
    // The first message starts the question about capabilities; those that follow wait with it and
    // are sent in order once the answer is there.
    if (!m_capabilities) {
        // Waits for the capabilities, so its body is escaped as the service needs.
        auto same = std::find_if(m_waiting.begin(), m_waiting.end(),
                                 [&](const Message& m) { return message.key && m.key == message.key; });
        // A newer message with the same key takes the older one's place in the line. Messages
        // without a key match nothing, and when MaxWaiting are waiting a new one is dropped.
        if (same != m_waiting.end()) {
            *same = std::move(message);
        } else if (static_cast<int>(m_waiting.size()) < MaxWaiting) {
            m_waiting.push_back(std::move(message));
        }
        askCapabilities();
        return;
    }
    if (Shown* entry = message.key ? findKey(message.key) : nullptr) {
        // Only the pending reply brings the ID needed to replace the notification; a second call
        // now could open another one beside it. One follow-up is kept: of A, B and C in quick
        // succession, A is sent, C overwrites B, and C goes out when A is answered.
        if (entry->inFlight) {
            entry->next = std::move(message);
        } else {
            sendNow(*entry, std::move(message));
        }
        return;
    }
    // The oldest entry is forgotten to make room. If its notification is on screen it stays there,
    // but a click on it no longer finds a callback.
    if (static_cast<int>(m_shown.size()) >= MaxTracked) m_shown.pop_front();
    Shown entry;
    // The token names the entry until the service has given it an ID, and stays the same when the
    // ID changes.
    entry.token = m_nextToken++;
    entry.key = message.key;
    m_shown.push_back(std::move(entry));
    sendNow(m_shown.back(), std::move(message));
}

// The entry must already be in m_shown, because the reply finds it there by its token.
void DesktopNotifier::sendNow(Shown& entry, Message message)
{
    const bool markup = m_capabilities && m_capabilities->contains(QStringLiteral("body-markup"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
    hints.insert(QStringLiteral("category"), category(message.kind));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    const int w = m_appearance.iconWidth;
    const int h = m_appearance.iconHeight;
    // The pixels are used only when the buffer has exactly four bytes for each: 48 by 48 needs
    // 9216. Otherwise the hint is left out and the icon name stands alone. The product is widened
    // so that it is not computed as int.
    if (w > 0 && h > 0 && m_appearance.iconRgba.size() == qsizetype(w) * h * 4) {
        QDBusArgument image;
        image.beginStructure();
        // Rows follow each other without padding, so a width of 48 gives a rowstride of 192.
        image << w << h << w * 4 << true << 8 << 4 << m_appearance.iconRgba;
        image.endStructure();
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(image));
    }
    QDBusMessage msg = call(QStringLiteral("Notify"));
    // The order and C++ types make up the D-Bus signature, hence the explicit qint32. An entry ID
    // of 0 asks for a new notification, another one replaces that notification; -1 leaves the
    // display time to the service.
    msg << m_appearance.appName << entry.id << m_appearance.iconName << message.summary
        << NotificationFormat::BodyForService(message.body, markup)
        << QStringList{kDefaultAction, NotificationText::OpenAction} << hints << qint32(-1);
    // Set before the reply, so a click during a replacement already runs the new callback.
    entry.activate = std::move(message.activate);
    entry.inFlight = true;
    // The reply handler gets the token and not the entry, which may be gone by the time the
    // service answers.
    const quint64 token = entry.token;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(msg), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, token](QDBusPendingCallWatcher* w) { onNotified(w, token); });
}

void DesktopNotifier::onNotified(QDBusPendingCallWatcher* watcher, quint64 token)
{
    watcher->deleteLater();
    const QDBusPendingReply<quint32> reply = *watcher;
    // An error counts as ID 0, which the service does not give to a notification.
    const quint32 id = reply.isValid() ? reply.value() : 0;
    Q_EMIT delivered(id);
    // Looked up only after the signal, since a slot connected to it may change m_shown.
    Shown* entry = findToken(token);
    if (!entry) {
        // Forgotten meanwhile (too many, or the service changed): nobody
        // can activate it any more, so it goes.
        if (id) closeId(id);
        return;
    }
    entry->inFlight = false;
    entry->id = id;
    // Either withdraw() was called while the reply was pending, or nothing is shown; both end the
    // entry.
    if (entry->closeOnReply || !id) {
        if (entry->closeOnReply && id) closeId(id);
        // No service, or it refused: nothing is shown, nothing to track.
        const quint64 t = entry->token;
        std::erase_if(m_shown, [t](const Shown& s) { return s.token == t; });
        return;
    }
    if (entry->next) {
        // Taken out before sending, so that "next" is free for a message that arrives during the
        // new call.
        Message next = std::move(*entry->next);
        entry->next.reset();
        sendNow(*entry, std::move(next));
    }
}

void DesktopNotifier::askCapabilities()
{
    // One question is enough for all waiting messages.
    if (m_asking) return;
    m_asking = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        m_asking = false;
        const QDBusPendingReply<QStringList> reply = *w;
        std::deque<Message> waiting;
        // Moved out first: after a failure the line is empty, and after a success send() does not
        // touch the list being walked.
        waiting.swap(m_waiting);
        // No service: what waited is not shown; the next notification asks again.
        if (!reply.isValid()) return;
        // Must be set before the loop, or send() would put each message back in the line.
        m_capabilities = reply.value();
        for (Message& m : waiting) send(std::move(m));
    });
}

// A waiting message vanishes unsent, a shown notification is closed at once, and one still in
// flight is closed when its ID arrives.
void DesktopNotifier::withdraw(const void* key)
{
    if (!key) return;
    std::erase_if(m_waiting, [key](const Message& m) { return m.key == key; });
    Shown* entry = findKey(key);
    if (!entry) return;
    if (entry->inFlight) {
        // The entry stays only to catch the reply. Without its key, a new message for the same key
        // gets an entry of its own; without its callback, a click does nothing.
        entry->closeOnReply = true;
        entry->next.reset();
        entry->activate = nullptr;
        entry->key = nullptr;
        return;
    }
    closeId(entry->id);
    // The token is copied because erase_if moves elements while it runs, which could change what
    // entry points to.
    const quint64 t = entry->token;
    std::erase_if(m_shown, [t](const Shown& s) { return s.token == t; });
}

void DesktopNotifier::closeId(quint32 id)
{
    QDBusMessage msg = call(QStringLiteral("CloseNotification"));
    msg << id;
    // The answer is not awaited, so a failed close goes unnoticed.
    m_bus.asyncCall(msg);
}

void DesktopNotifier::onActionInvoked(quint32 id, const QString& action)
{
    // An ID that is not in m_shown, such as a forgotten notification's, is passed over.
    Shown* entry = findId(id);
    if (!entry || !entry->activate) return;
    // Every action of ours opens what the notification is about.
    Q_UNUSED(action);
    // The callback may raise a window whose activation withdraws this very
    // entry; it runs from a copy.
    const Activate activate = entry->activate;
    activate();
}

void DesktopNotifier::onNotificationClosed(quint32 id, quint32)
{
    Shown* entry = findId(id);
    // During a replacement the closed notification may be the old one; the entry must stay to
    // receive the ID in the reply.
    if (!entry || entry->inFlight) return;
    const quint64 t = entry->token;
    std::erase_if(m_shown, [t](const Shown& s) { return s.token == t; });
}

// Entries without a key hold null, so callers must rule out a null key or they would get one of
// those.
DesktopNotifier::Shown* DesktopNotifier::findKey(const void* key)
{
    for (Shown& s : m_shown) {
        if (s.key == key) return &s;
    }
    return nullptr;
}

DesktopNotifier::Shown* DesktopNotifier::findId(quint32 id)
{
    // Entries waiting for their first reply have ID 0, so 0 must not match.
    if (!id) return nullptr;
    for (Shown& s : m_shown) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// Null means that the entry was dropped before its reply came. A pointer found here holds only
// until m_shown next changes.
DesktopNotifier::Shown* DesktopNotifier::findToken(quint64 token)
{
    for (Shown& s : m_shown) {
        if (s.token == token) return &s;
    }
    return nullptr;
}
