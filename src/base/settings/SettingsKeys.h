#pragma once

// The names of every setting of the section "Version 1.0", spelled as the
// settings file stores them. Lookups ignore case, so "emailAddress" finds
// "EmailAddress"; code uses these constants.
namespace Keys {
inline constexpr char EmailAddress[] = "EmailAddress";
inline constexpr char NickName[] = "NickName";
inline constexpr char SecurityWord[] = "SecurityWord";
inline constexpr char SMTPServerName[] = "SMTPServerName";
inline constexpr char POP3ServerName[] = "POP3ServerName";
inline constexpr char POP3Account[] = "POP3Account";
inline constexpr char POP3Password[] = "POP3Password";
inline constexpr char requestDelay[] = "requestDelay";
inline constexpr char requestLoop[] = "requestLoop";
inline constexpr char useDirectory[] = "useDirectory";
inline constexpr char showMe[] = "showMe";
inline constexpr char directoryServerV2[] = "directoryServerV2";
inline constexpr char directoryServerPortV2[] = "directoryServerPortV2";
inline constexpr char DoNoDisturb[] = "DoNoDisturb";
inline constexpr char playSounds[] = "playSounds";
inline constexpr char chatColor[] = "chatColor";
inline constexpr char fontFace[] = "fontFace";
inline constexpr char fontSize[] = "fontSize";
inline constexpr char tabWidth[] = "tabWidth";
inline constexpr char loggingOn[] = "loggingOn";
inline constexpr char deleteLogsOnOpen[] = "deleteLogsOnOpen";
inline constexpr char lastDocument[] = "lastDocument";
inline constexpr char column1Width[] = "column1Width";
inline constexpr char column2Width[] = "column2Width";
inline constexpr char listMode[] = "listMode";
inline constexpr char SendAlertAllGreen[] = "SendAlertAllGreen";
inline constexpr char SplitAmount[] = "SplitAmount";
inline constexpr char SplitAmount2[] = "SplitAmount2";
inline constexpr char WindowLeft[] = "2x1";
inline constexpr char WindowTop[] = "2y1";
inline constexpr char WindowRight[] = "2x2";
inline constexpr char WindowBottom[] = "2y2";
// Our own addition: where the help command points when no branding file names a page.
inline constexpr char helpAddress[] = "helpAddress";
// Our own addition: 1 (the default) offers and accepts sealed connections with
// other Parlino programs; 0 speaks the plain protocols only.
inline constexpr char encryptChats[] = "encryptChats";
// The secret half of the user's identity key (kept in the keyring only).
inline constexpr char IdentityKey[] = "IdentityKey";
// Our own addition: 0 keeps the desktop's notifications quiet (View > Desktop Notifications).
inline constexpr char showNotifications[] = "showNotifications";
}  // namespace Keys

// Built-in values that several parts of the program share.
namespace Defaults {
// A directory server on this machine works out of the box; teams set their own.
inline constexpr char DirectoryServer[] = "localhost";
inline constexpr int DirectoryServerPort = 18236;
inline constexpr char HelpAddress[] = "https://parlino.invalid/help/";
}  // namespace Defaults
