#include "windows/DesktopAttention.h"

#include "chat/ChatViewApi.h"
#include "chat/PeerInfo.h"
#include "contacts/Chatter.h"
#include "contacts/KibbitDoc.h"
#include "windows/UnreadMark.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QWidget>

namespace {

constexpr int kIconSize = 64;

// The window the user answers now, or the main window.
QWidget* promptWindow()
{
    // A modal window blocks input to the others, so raising the main window over it would leave
    // the user unable to answer.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("mainFrame")) return w;
    }
    return nullptr;
}

}  // namespace

DesktopAttention::DesktopAttention(DesktopNotifier& notifier, QObject* parent)
    : QObject(parent)
    , m_notifier(notifier)
{
}

DesktopAttention::Person DesktopAttention::who(const QString& nickName, const QString& id) const
{
    const CChatter* contact = m_contacts && !id.isEmpty() ? m_contacts->FindByIdOrAddress(id) : nullptr;
    if (!contact) return Person{nickName, id};
    const QString& name = contact->GetName().text();
    return Person{name.isEmpty() ? nickName : name, contact->GetId().text()};
}

void DesktopAttention::linesArrived(ChatViewApi* view, int lines, const QString& nickName, const QString& id,
                                    const QString& text)
{
    auto* widget = dynamic_cast<QWidget*>(view);
    if (!widget) return;
    QWidget* window = widget->window();
    UnreadMark* mark = UnreadMark::of(window);
    if (!mark || !mark->unseen()) return;
    mark->addUnread(lines);
    watchWindow(window);
    QPointer<QWidget> target(widget);
    const Person person = who(nickName, id);
    // One notification per window: the window is its key.
    m_notifier.notify(
        DesktopNotifier::Kind::ChatLine, person.name, person.id, text,
        [target] {
            if (!target) return;
            RaiseWindow(target->window());
            target->setFocus(Qt::OtherFocusReason);
        },
        window);
}

void DesktopAttention::watchWindow(QWidget* window)
{
    // Once per window: its notification goes when the user comes to it, or
    // when the window goes.
    if (window->property("parlinoAttention").toBool()) return;
    // Kept on the window itself, so the mark dies with it and a later window at the same address
    // is connected afresh.
    window->setProperty("parlinoAttention", true);
    const void* key = window;
    connect(UnreadMark::of(window), &UnreadMark::seen, this, [this, key] { m_notifier.withdraw(key); });
    connect(window, &QObject::destroyed, this, [this, key] { m_notifier.withdraw(key); });
}

void DesktopAttention::promptPosted(DesktopNotifier::Kind kind, const QString& nickName, const QString& id,
                                    const QString& text, QObject* owner)
{
    post(kind, nickName, id, text, owner, [] { RaiseWindow(promptWindow()); });
}

void DesktopAttention::windowShown(DesktopNotifier::Kind kind, const QString& nickName, const QString& id,
                                   const QString& text, QWidget* window)
{
    QPointer<QWidget> target(window);
    // With the window gone by the time of the click, the user is taken to the modal or main window
    // instead.
    post(kind, nickName, id, text, window, [target] { RaiseWindow(target ? target.data() : promptWindow()); });
}

void DesktopAttention::post(DesktopNotifier::Kind kind, const QString& nickName, const QString& id, const QString& text,
                            QObject* owner, DesktopNotifier::Activate activate)
{
    const void* key = owner;
    const Person person = who(nickName, id);
    if (!m_notifier.notify(kind, person.name, person.id, text, std::move(activate), key)) return;
    if (owner) connect(owner, &QObject::destroyed, this, [this, key] { m_notifier.withdraw(key); });
}

void DesktopAttention::promptSettled(const void* owner) { m_notifier.withdraw(owner); }

void DesktopAttention::mailedRequestShown(const CChatRequest& request)
{
    const Person person = who(request.GetNickName(), request.GetId());
    m_notifier.notify(
        DesktopNotifier::Kind::MailedRequest, person.name, person.id, QString(), [] { RaiseWindow(promptWindow()); },
        &request);
}

DesktopNotifier::Appearance NotificationAppearance(const QString& productTitle)
{
    DesktopNotifier::Appearance a;
    a.appName = productTitle;
    // An installed copy's icon is found by its name; a copy run from where it
    // was built sends its pixels.
    if (QIcon::hasThemeIcon(a.iconName)) return a;
    const QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) return a;
    // The icon may yield another size than asked, so the longer side is scaled to 64: 32 by 16
    // becomes 64 by 32, or 8192 bytes.
    const QImage image = icon.pixmap(kIconSize, kIconSize)
                             .toImage()
                             .scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull()) return a;
    a.iconWidth = image.width();
    a.iconHeight = image.height();
    a.iconRgba.reserve(qsizetype(image.width()) * image.height() * 4);
    // Row by row without the padding a QImage line may have.
    for (int y = 0; y < image.height(); ++y) {
        a.iconRgba.append(reinterpret_cast<const char*>(image.constScanLine(y)), qsizetype(image.width()) * 4);
    }
    return a;
}
