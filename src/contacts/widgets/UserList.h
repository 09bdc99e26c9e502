#pragma once

#include "base/widgets/ContactCommands.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QItemSelectionModel;
class QWidget;
class CChatter;
class ContactListModel;
class CKibbitDoc;
class ChatEngine;
class ContactsUi;
class NamedSounds;
class SettingsStore;
class LocalAddressService;
class UserIdentity;
struct CachedFlags;
struct DocumentUpdate;
struct FileSendingHooks;

// What the contact list works with, handed in when it is made.
struct ContactListContext {
    CKibbitDoc* document;
    ChatEngine& chat;
    CachedFlags& flags;
    UserIdentity& identity;
    LocalAddressService& localAddress;
    NamedSounds& sounds;
    ContactsUi& ui;
    SettingsStore& settings;
    // Mails a chat request to the person with this ID and list name (a
    // background task that reports its outcome); false when none started.
    // Without it, chats by mail are not offered.
    std::function<bool(const QString& id, const QString& name)> startMailRequest;
    // Send File (null: files cannot be sent in this run).
    const FileSendingHooks* files = nullptr;
    // Shows the logged conversations with the person of this ID (null: the
    // list offers no History).
    std::function<void(const QString& id)> showHistory = nullptr;
};

// The contact list's work: its items over the document's records, the
// selection the list's presentations share, the half-second state refresh
// with its presence sounds, and every command on the selected people
// (ContactCommands), starting a chat above all. The widgets that show the
// list (CUserListView) own it; message boxes and dialogs open over that host.
//
// The list follows the document's hints: Appended appends an item, ListMode
// changes the presentation (listModeRequested), StartChat starts a chat with
// a record still in the list, Refresh refreshes every state, Repaint repaints; the document's
// initial update (New, Open, close) rebuilds the items.
//
// Commands walk the selection in row order with NextSelected. Any box or
// dialog runs a nested event loop; a command re-checks afterwards that the
// record is still at its row before it acts on it.
class CUserList : public QObject, public ContactCommands
{
    Q_OBJECT
public:
    CUserList(const ContactListContext& context, QWidget* host);
    ~CUserList() override;

    const ContactListContext& context() const { return m_context; }

    ContactListModel* model() const { return m_model; }
    QItemSelectionModel* selectionModel() const { return m_selection; }
    CKibbitDoc* document() const { return m_document; }

    // Sends the message to each selected person on the person's group
    // connection, else the private one; "not chatting" for a person with none.
    virtual void SendToSelected(const QByteArray& text);
    // Starts a chat with the person: a connection to the address the
    // directory reported (directory on), a mailed request (directory off and
    // an "@" in the ID), or a connection to the host the ID names, at the port
    // after its ":" or the chat port. False when nothing was started; a
    // message has told the user why.
    virtual bool StartChat(CChatter* record);
    // The record of the next selected row after position (start with -1), in
    // row order; position becomes its row. Null when there is none.
    virtual CChatter* NextSelected(int& position) const;

    // Hint::Refresh: every row's state from the person's connections and presence;
    // a person who came online plays "Hello.wav", one who went offline
    // "Bye.wav" (only while sounds are on).
    void RefreshStates();

    // ContactCommands
    bool HasSelection() const override;
    void OnChat() override;
    void OnDeletePerson() override;
    void OnStopChatting() override;
    void OnEditPerson() override;
    void OnMoveToPrivateChat() override;
    void OnSendSound(int commandId) override;
    void OnSetChatColor() override;
    void OnSendFile() override;

Q_SIGNALS:
    // Hint::ListMode with a valid mode (0 large icons, 1 details, 2 small icons, 3 list).
    void listModeRequested(int mode);
    // A hint below 100.
    void repaintRequested();

private:
    void onUpdate(QObject* sender, const DocumentUpdate& update);
    // Marks the record as asked for and starts the chat; the mark goes again
    // when nothing could be started.
    void requestChat(int position, CChatter* record);
    // Closes the person's private chat windows and quits the group chats.
    void endChats(const CChatter& record);
    bool stillListed(int position, const CChatter* record) const;
    int ask(const QString& question, const CChatter& record) const;
    void tell(const QString& text) const;

    ContactListContext m_context;
    CKibbitDoc* m_document;
    QWidget* m_host;
    ContactListModel* m_model;
    QItemSelectionModel* m_selection;
};
