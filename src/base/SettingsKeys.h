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
// Our own additions for mail servers that want a log-on and encryption: the
// SMTP account and its password (kept in the keyring only), 1 for STARTTLS
// on any port, and 1 to refuse every mail host that offers no encryption.
inline constexpr char SMTPAccount[] = "SMTPAccount";
inline constexpr char SMTPPassword[] = "SMTPPassword";
inline constexpr char SMTPStartTLS[] = "SMTPStartTLS";
inline constexpr char requireMailTLS[] = "requireMailTLS";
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
// The public half of it, recorded in the settings file: a start that cannot
// reach the keyring then knows a key exists and makes no new one.
inline constexpr char IdentityPublicKey[] = "IdentityPublicKey";
// Our own addition: 0 keeps the desktop's notifications quiet (View > Desktop Notifications).
inline constexpr char showNotifications[] = "showNotifications";
// Our own addition: 1 (the default) asks the home router (UPnP, NAT-PMP) to
// forward the program's ports to it; 0 asks nothing.
inline constexpr char usePortMapping[] = "usePortMapping";
// Our own addition: the folder a received file was last saved in (Save As starts there).
inline constexpr char saveFolder[] = "saveFolder";
// Our own addition: this program's device token for the directory server
// (directory/DirectoryMarking.h); made at the first registration.
inline constexpr char directoryDevice[] = "directoryDevice";
}  // namespace Keys

// Built-in values that several parts of the program share.
namespace Defaults {
// A directory server on this machine works out of the box; teams set their own.
inline constexpr char DirectoryServer[] = "localhost";
inline constexpr int DirectoryServerPort = 18236;
inline constexpr char HelpAddress[] = "https://parlino.invalid/help/";
}  // namespace Defaults
