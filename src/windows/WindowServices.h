#pragma once

#include "prefs/PreferencesValues.h"

#include <QByteArray>
#include <QString>

#include <functional>

class AdDelivery;
class AlertService;
class BackgroundTasks;
class CBrandingFile;
class CKibbitDoc;
class DesktopAttention;
class ChatEngine;
class ChatUi;
class Clock;
class ContactsUi;
class DirectoryService;
class KeyboardState;
class LocalAddressService;
class NamedSounds;
class NoticeService;
class PrefsUi;
class SecurityService;
class SettingsStore;
class UrlOpener;
class UserIdentity;
struct CachedFlags;
struct FileSendingHooks;

// What the branding file said, fixed once start-up has read it.
struct BrandingValues {
    QString brandName;
    QString aboutText;
    // The "aimg" picture (palette and pixels, 4864 bytes), or empty for none.
    QByteArray aboutImage;
    // The "hurl" page, when the file has one.
    QString helpAddress;
    bool hasHelpAddress = false;

    // "Parlino", or the brand name and "by Parlino".
    QString productTitle() const;
};

// Everything the windows work with, handed to each window when it is made.
// The application object owns all of it and outlives every window.
struct WindowServices {
    SettingsStore& settings;
    CachedFlags& flags;
    UserIdentity& identity;
    NamedSounds& sounds;
    NoticeService& notices;
    KeyboardState& keyboard;
    UrlOpener& urls;
    const Clock& clock;
    LocalAddressService& localAddress;
    ChatEngine& chat;
    CKibbitDoc& document;
    BackgroundTasks& tasks;
    DirectoryService& directory;
    const BrandingValues& branding;
    // The dialogs of each subsystem (the widgets layer, or a test's script).
    ChatUi& chatUi;
    ContactsUi& contactsUi;
    PrefsUi& prefsUi;
    PreferencesContext preferences;
    // Banner advertising: the ads the banner view shows.
    AdDelivery& ads;
    // The branding file while start-up creates the windows (they read their
    // own chunks from it); null afterwards.
    std::function<const CBrandingFile*()> brandingFile;
    // The alerts (Send Alert); null in windows made without them.
    AlertService* alerts = nullptr;
    // Send File (null: files cannot be sent in this run).
    const FileSendingHooks* files = nullptr;
    // The identity key and the keys known for each ID (null: none in this run).
    SecurityService* security = nullptr;
    // The desktop's notifications and the unread marks (null: none).
    DesktopAttention* attention = nullptr;
    // The main window is gone: the run ends (once start-up is over; during
    // start-up the application object ends it when start-up returns). Unset:
    // the event loop is told to end at once.
    std::function<void()> mainWindowClosed = {};
    // Whether others can reach this program, in words (empty: not known yet);
    // unset in windows made without a network.
    std::function<QString()> reachability = {};

    // The help page: the branding file's "hurl" when it has one, otherwise
    // the setting helpAddress.
    QString helpAddress() const;
};
