#pragma once

#include "notifications/DesktopNotifier.h"

#include <QObject>
#include <QString>

class CChatRequest;
class CKibbitDoc;
class ChatViewApi;
class QWidget;

// Tells the user of what arrives while he looks elsewhere: the desktop's
// notifications and the unread marks of the chat windows. The application
// object hands the subsystems' hooks to it.
//
// A peer's line in a chat view whose window is not the active window counts
// in that window's unread mark and shows (or replaces) that window's one
// notification; activating the window clears both, clicking the
// notification brings the window up. A prompt a peer caused (a chat
// request, an alert, a file offer) shows a notification until it is
// answered or its owner ends; clicking it brings up the dialog or box shown
// now (which must be answered first), else the main window. An alert's
// window notifies until it is closed; clicking brings that window up.
//
// A notification names the person as the contact list does: the list name
// and the ID of the contact the sender's ID (or address) belongs to; an
// unlisted sender by the nick name and ID it gave.
class DesktopAttention : public QObject
{
    Q_OBJECT
public:
    explicit DesktopAttention(DesktopNotifier& notifier, QObject* parent = nullptr);

    DesktopNotifier& notifier() const { return m_notifier; }
    // The open contact list, whose names the notifications use (null: none).
    void setContacts(const CKibbitDoc* contacts) { m_contacts = contacts; }

    // A peer's lines reached view (a chat view widget; any other view is not
    // shown to anybody and is ignored): they count in its window's mark at
    // once, and the notification shows the last of them.
    void linesArrived(ChatViewApi* view, int lines, const QString& nickName, const QString& id, const QString& text);
    // A prompt that owner posted is waiting or shown: kind, the sender, a
    // short text (may be empty). Withdrawn by promptSettled or when owner goes.
    void promptPosted(DesktopNotifier::Kind kind, const QString& nickName, const QString& id, const QString& text,
                      QObject* owner);
    void promptSettled(const void* owner);
    // A window of its own that a peer caused (an alert) was shown: a
    // notification until the window goes; clicking it brings the window up.
    void windowShown(DesktopNotifier::Kind kind, const QString& nickName, const QString& id, const QString& text,
                     QWidget* window);
    // A mailed chat request's dialog is about to open; settled with
    // promptSettled(&request) once it is answered.
    void mailedRequestShown(const CChatRequest& request);

private:
    struct Person {
        QString name, id;
    };
    // The contact's list name and ID, or the sender's own nick name and ID.
    Person who(const QString& nickName, const QString& id) const;
    void watchWindow(QWidget* window);
    // A notification that goes with owner (or promptSettled(owner)).
    void post(DesktopNotifier::Kind kind, const QString& nickName, const QString& id, const QString& text,
              QObject* owner, DesktopNotifier::Activate activate);

    DesktopNotifier& m_notifier;
    const CKibbitDoc* m_contacts = nullptr;
};

// How this copy of the program shows itself in notifications: the product
// title, the icon's theme name, and its pixels when the theme does not have it.
DesktopNotifier::Appearance NotificationAppearance(const QString& productTitle);
