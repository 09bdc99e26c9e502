#include "prefs/PreferencesValues.h"

#include "base/settings/CachedFlags.h"
#include "base/settings/SettingsKeys.h"
#include "base/settings/SettingsStore.h"
#include "base/settings/UserIdentity.h"
#include "directory/DirectoryKeys.h"
#include "directory/DirectoryService.h"
#include "portmapping/PortMappingKeys.h"
#include "prefs/PrefsUi.h"

// Both operands are made float first, since an integer division would turn 720 twips into 0
// instead of 0.5.
float InchesFromTwips(int twips) { return static_cast<float>(twips) / static_cast<float>(TwipsPerInch); }

// In float arithmetic, as the field holds it: 0.75 gives 1080 and 1.1 gives
// 1584, where a double product of the float would cut 0.7 to 1007.
int TwipsFromInches(float inches) { return static_cast<int>(inches * static_cast<float>(TwipsPerInch)); }

PreferencesValues LoadPreferences(const PreferencesContext& context)
{
    const CachedFlags& flags = context.flags;
    PreferencesValues v;
    context.identity.locked([&](const SettingsStore& s) {
        v.id = s.readText(Keys::EmailAddress);
        v.nickName = s.readText(Keys::NickName);
        v.securityWord = s.readText(Keys::SecurityWord);
        v.smtpHost = s.readText(Keys::SMTPServerName);
        v.smtpAccount = s.readText(Keys::SMTPAccount);
        v.smtpPassword = s.readText(Keys::SMTPPassword);
        v.smtpStartTls = s.readInt(Keys::SMTPStartTLS) != 0;
        v.requireMailTls = s.readInt(Keys::requireMailTLS) != 0;
        v.pop3Host = s.readText(Keys::POP3ServerName);
        v.pop3Account = s.readText(Keys::POP3Account);
        v.pop3Password = s.readText(Keys::POP3Password);
        v.requestLoop = flags.mailboxAutoCheck.load() != 0;
        v.requestDelay = flags.requestDelay.load();
        v.fontFace = s.readText(Keys::fontFace);
        v.fontSize = s.readInt(Keys::fontSize);
        v.tabWidth = s.readInt(Keys::tabWidth);
        v.chatColor = flags.chatColor.load();
        v.loggingOn = flags.loggingOn.load() != 0;
        v.deleteLogsOnOpen = s.readInt(Keys::deleteLogsOnOpen) != 0;
        v.closeToTray = s.readInt(Keys::closeToTray) != 0;
        v.useDirectory = flags.directoryEnabled.load() != 0;
        v.showMe = s.readInt(Keys::showMe) != 0;
        v.directoryHost = s.readText(Keys::directoryServerV2);
        v.directoryPort = s.readInt(Keys::directoryServerPortV2);
        v.usePortMapping = s.readInt(Keys::usePortMapping) != 0;
    });
    return v;
}

// Compares only the fields the directory depends on. A changed security word asks for a new
// registration alone, a port moved from 18236 to 18300 only makes the queued requests due, and
// toggling either checkbox value asks for both.
DirectoryFollowUps FollowUpsFor(const PreferencesValues& before, const PreferencesValues& stored)
{
    const bool switches = before.useDirectory != stored.useDirectory || before.showMe != stored.showMe;
    DirectoryFollowUps f;
    f.renewRegistration = switches || before.id != stored.id || before.securityWord != stored.securityWord;
    f.makeRequestsDue =
        switches || before.directoryHost != stored.directoryHost || before.directoryPort != stored.directoryPort;
    return f;
}

DirectoryFollowUps ApplyPreferences(const PreferencesContext& context, const PreferencesValues& before,
                                    const PreferencesValues& edited)
{
    CachedFlags& flags = context.flags;
    PreferencesValues v = edited;
    v.id = SpacesToUnderscores(v.id);
    v.nickName = SpacesToUnderscores(v.nickName);
    v.securityWord = SpacesToUnderscores(v.securityWord);
    // The worker threads read the identity, mail and directory settings under
    // IdentityLock: they see either all old values or all new ones. The
    // secrets change in memory under the lock too; they reach the keyring
    // once it is released, since that may wait or ask the user.
    context.identity.locked([&](SettingsStore& s) {
        s.writeText(Keys::EmailAddress, v.id);
        s.writeText(Keys::NickName, v.nickName);
        s.stageSecret(Keys::SecurityWord, v.securityWord);
        s.writeText(Keys::SMTPServerName, v.smtpHost);
        s.writeText(Keys::SMTPAccount, v.smtpAccount);
        s.stageSecret(Keys::SMTPPassword, v.smtpPassword);
        s.writeInt(Keys::SMTPStartTLS, v.smtpStartTls ? 1 : 0);
        s.writeInt(Keys::requireMailTLS, v.requireMailTls ? 1 : 0);
        s.writeText(Keys::POP3ServerName, v.pop3Host);
        s.stageSecret(Keys::POP3Password, v.pop3Password);
        s.writeText(Keys::POP3Account, v.pop3Account);
        s.writeText(Keys::fontFace, v.fontFace);
        s.writeInt(Keys::fontSize, v.fontSize);
        s.writeInt(Keys::tabWidth, v.tabWidth);
        s.writeInt(Keys::chatColor, static_cast<int>(v.chatColor));
        flags.chatColor = v.chatColor;
        s.writeInt(Keys::loggingOn, v.loggingOn ? 1 : 0);
        flags.loggingOn = v.loggingOn ? 1 : 0;
        s.writeInt(Keys::deleteLogsOnOpen, v.deleteLogsOnOpen ? 1 : 0);
        s.writeInt(Keys::closeToTray, v.closeToTray ? 1 : 0);
        // Kept in memory; they reach the settings when the program exits.
        flags.requestDelay = v.requestDelay;
        flags.mailboxAutoCheck = v.requestLoop ? 1 : 0;
        // The chat windows read the font, size, tab width and colour afresh,
        // before the directory settings change.
        if (context.chatFontsChanged) context.chatFontsChanged();
        s.writeInt(Keys::useDirectory, v.useDirectory ? 1 : 0);
        flags.directoryEnabled = v.useDirectory ? 1 : 0;
        s.writeInt(Keys::showMe, v.showMe ? 1 : 0);
        s.writeText(Keys::directoryServerV2, v.directoryHost);
        s.writeInt(Keys::directoryServerPortV2, v.directoryPort);
        s.writeInt(Keys::usePortMapping, v.usePortMapping ? 1 : 0);
    });
    context.identity.commitSecret(Keys::SecurityWord);
    context.identity.commitSecret(Keys::POP3Password);
    context.identity.commitSecret(Keys::SMTPPassword);
    const DirectoryFollowUps f = FollowUpsFor(before, v);
    if (context.directory) {
        if (f.renewRegistration) context.directory->UpdateDirectoryRegistration();
        if (f.makeRequestsDue) context.directory->queue().MakeDirectoryRequestsDue(0);
    }
    if (before.usePortMapping != v.usePortMapping && context.portMappingChanged) {
        context.portMappingChanged(v.usePortMapping);
    }
    return f;
}

// The dialog edits a copy of the identity, so leaving it without "Done" writes nothing. After
// "Done" the registration is renewed even if no text changed, unlike in ApplyPreferences.
bool AskIdentity(const PreferencesContext& context, PrefsUi& ui)
{
    UserIdentity::Values identity = context.identity.identity();
    if (!ui.runIdentityDialog(identity)) return false;
    context.identity.locked([&](SettingsStore& s) {
        s.writeText(Keys::EmailAddress, SpacesToUnderscores(identity.id));
        s.writeText(Keys::NickName, SpacesToUnderscores(identity.nickName));
        s.stageSecret(Keys::SecurityWord, SpacesToUnderscores(identity.securityWord));
    });
    context.identity.commitSecret(Keys::SecurityWord);
    if (context.directory) context.directory->UpdateDirectoryRegistration();
    return true;
}
