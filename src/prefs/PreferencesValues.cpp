#include "prefs/PreferencesValues.h"

#include "app/KibbitApp.h"
#include "app/SettingsKeys.h"
#include "app/SettingsStore.h"
#include "contacts/KibbitDoc.h"

#include <mutex>

float InchesFromTwips(int twips) { return static_cast<float>(twips) / static_cast<float>(TwipsPerInch); }

// In float arithmetic, as the field holds it: 0.75 gives 1080 and 1.1 gives
// 1584, where a double product of the float would cut 0.7 to 1007.
int TwipsFromInches(float inches) { return static_cast<int>(inches * static_cast<float>(TwipsPerInch)); }

PreferencesValues LoadPreferences(CKibbitApp& app)
{
    SettingsStore& s = app.settings();
    PreferencesValues v;
    std::lock_guard g(app.IdentityLock());
    v.id = s.readText(Keys::EmailAddress);
    v.nickName = s.readText(Keys::NickName);
    v.securityWord = s.readText(Keys::SecurityWord);
    v.smtpHost = s.readText(Keys::SMTPServerName);
    v.pop3Host = s.readText(Keys::POP3ServerName);
    v.pop3Account = s.readText(Keys::POP3Account);
    v.pop3Password = s.readText(Keys::POP3Password);
    v.requestLoop = app.GetAutoMailboxCheck() != 0;
    v.requestDelay = app.GetRequestDelay();
    v.fontFace = s.readText(Keys::fontFace);
    v.fontSize = s.readInt(Keys::fontSize);
    v.tabWidth = s.readInt(Keys::tabWidth);
    v.chatColor = app.GetChatColor();
    v.loggingOn = app.GetLoggingOn() != 0;
    v.deleteLogsOnOpen = s.readInt(Keys::deleteLogsOnOpen) != 0;
    v.useDirectory = app.GetDirectoryEnabled() != 0;
    v.showMe = s.readInt(Keys::showMe) != 0;
    v.directoryHost = s.readText(Keys::directoryServerV2);
    v.directoryPort = s.readInt(Keys::directoryServerPortV2);
    return v;
}

DirectoryFollowUps FollowUpsFor(const PreferencesValues& before, const PreferencesValues& stored)
{
    const bool switches = before.useDirectory != stored.useDirectory || before.showMe != stored.showMe;
    DirectoryFollowUps f;
    f.renewRegistration = switches || before.id != stored.id || before.securityWord != stored.securityWord;
    f.makeRequestsDue =
        switches || before.directoryHost != stored.directoryHost || before.directoryPort != stored.directoryPort;
    return f;
}

DirectoryFollowUps ApplyPreferences(CKibbitApp& app, const PreferencesValues& before, const PreferencesValues& edited)
{
    SettingsStore& s = app.settings();
    PreferencesValues v = edited;
    v.id = SpacesToUnderscores(v.id);
    v.nickName = SpacesToUnderscores(v.nickName);
    v.securityWord = SpacesToUnderscores(v.securityWord);
    {
        // The worker threads read the identity, mail and directory settings
        // under this lock: they see either all old values or all new ones.
        std::lock_guard g(app.IdentityLock());
        s.writeText(Keys::EmailAddress, v.id);
        s.writeText(Keys::NickName, v.nickName);
        s.writeText(Keys::SecurityWord, v.securityWord);
        s.writeText(Keys::SMTPServerName, v.smtpHost);
        s.writeText(Keys::POP3ServerName, v.pop3Host);
        s.writeText(Keys::POP3Password, v.pop3Password);
        s.writeText(Keys::POP3Account, v.pop3Account);
        s.writeText(Keys::fontFace, v.fontFace);
        s.writeInt(Keys::fontSize, v.fontSize);
        s.writeInt(Keys::tabWidth, v.tabWidth);
        s.writeInt(Keys::chatColor, static_cast<int>(v.chatColor));
        app.SetChatColor(v.chatColor);
        s.writeInt(Keys::loggingOn, v.loggingOn ? 1 : 0);
        app.SetLoggingOn(v.loggingOn ? 1 : 0);
        s.writeInt(Keys::deleteLogsOnOpen, v.deleteLogsOnOpen ? 1 : 0);
        // Kept in memory; they reach the settings when the program exits.
        app.SetRequestDelay(v.requestDelay);
        app.SetAutoMailboxCheck(v.requestLoop ? 1 : 0);
        // The chat windows read the font, size, tab width and colour afresh.
        if (CKibbitDoc* doc = CKibbitDoc::instance()) doc->UpdateAllViews(nullptr, Hint::ChatFonts);
        s.writeInt(Keys::useDirectory, v.useDirectory ? 1 : 0);
        app.SetDirectoryEnabled(v.useDirectory ? 1 : 0);
        s.writeInt(Keys::showMe, v.showMe ? 1 : 0);
        s.writeText(Keys::directoryServerV2, v.directoryHost);
        s.writeInt(Keys::directoryServerPortV2, v.directoryPort);
    }
    const DirectoryFollowUps f = FollowUpsFor(before, v);
    if (f.renewRegistration) app.UpdateDirectoryRegistration();
    if (f.makeRequestsDue) app.MakeDirectoryRequestsDue(0);
    return f;
}
