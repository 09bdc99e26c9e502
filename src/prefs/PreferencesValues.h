#pragma once

#include <QString>

#include <functional>
#include <iterator>

class DirectoryService;
class PrefsUi;
class SettingsStore;
class UserIdentity;
struct CachedFlags;

// What the preferences read and renew.
struct PreferencesContext {
    SettingsStore& settings;
    UserIdentity& identity;
    CachedFlags& flags;
    // Renewed after a change of identity or server; null: nothing to renew.
    DirectoryService* directory = nullptr;
    // Every chat view reads its font, size, tab width and colour afresh.
    std::function<void()> chatFontsChanged;
    // Router port mappings were turned on or off (the new value).
    std::function<void(bool)> portMappingChanged;
};

// What the Preferences sheet shows and edits, page by page: read from the
// settings and the application's cached values, written back on OK.
struct PreferencesValues {
    // Identity
    QString id;
    QString nickName;
    QString securityWord;
    // Email chat requests
    QString pop3Account;
    QString pop3Host;
    QString pop3Password;
    int requestDelay = 20;  // seconds
    bool requestLoop = true;
    QString smtpHost;
    QString smtpAccount;
    QString smtpPassword;
    bool smtpStartTls = false;
    // No password to any mail host without encryption.
    bool requireMailTls = false;
    // Chat
    unsigned chatColor = 0;  // 0x00BBGGRR
    QString fontFace;
    int tabWidth = 720;  // twips; the page shows inches
    int fontSize = 1;    // index into ChatFontPoints
    bool loggingOn = true;
    bool deleteLogsOnOpen = false;
    // The "Preferences" page
    bool closeToTray = false;
    // Directory services
    bool showMe = true;
    bool useDirectory = true;
    QString directoryHost;
    int directoryPort = 18236;
    bool usePortMapping = true;
};

// The point sizes of the chat panes; the stored font size is an index into it.
inline constexpr int ChatFontPoints[] = {7, 8, 9, 10, 11, 12, 14, 16, 18, 24};
inline constexpr int ChatFontSizeCount = static_cast<int>(std::size(ChatFontPoints));

// Bounds of the fields that are checked.
namespace PrefsBounds {
inline constexpr int MinRequestDelay = 5;
inline constexpr int MaxRequestDelay = 60000;
inline constexpr float MinTabWidth = 0.5f;  // inches
inline constexpr float MaxTabWidth = 4.0f;
inline constexpr int MinDirectoryPort = 100;
inline constexpr int MaxDirectoryPort = 65535;
}  // namespace PrefsBounds

inline constexpr int TwipsPerInch = 1440;
// The tab width in inches as the sheet shows it, and back (cut to whole twips).
float InchesFromTwips(int twips);
int TwipsFromInches(float inches);

// Every value of the sheet, read under IdentityLock.
PreferencesValues LoadPreferences(const PreferencesContext& context);

// What the directory needs after new values were stored.
struct DirectoryFollowUps {
    bool renewRegistration = false;  // UpdateDirectoryRegistration
    bool makeRequestsDue = false;    // MakeDirectoryRequestsDue(0)
    bool operator==(const DirectoryFollowUps&) const = default;
};
// before: as loaded; stored: as written (IDs already without spaces).
DirectoryFollowUps FollowUpsFor(const PreferencesValues& before, const PreferencesValues& stored);

// OK on the sheet: writes every value under IdentityLock (the secrets are
// taken under it and stored once it is released), updates the cached
// values, tells the views the chat fonts changed, then renews the directory
// registration and makes the queued directory requests due where the changes
// call for it. Returns what was renewed.
DirectoryFollowUps ApplyPreferences(const PreferencesContext& context, const PreferencesValues& before,
                                    const PreferencesValues& edited);

// The first-run identity dialog (also after the directory refused the ID):
// on "Done" the three texts are stored without spaces and the directory
// registration is renewed. False when the user left without "Done".
bool AskIdentity(const PreferencesContext& context, PrefsUi& ui);
