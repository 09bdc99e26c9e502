#pragma once

#include "base/settings/SettingKey.h"

// The settings that several parts of the program share: the identity, the
// mail accounts and the chat format, which the Preferences sheet edits and the
// subsystems read. Keys owned by one part live in that part's keys header
// (chat/..., directory/DirectoryKeys.h, windows/WindowKeys.h, ...), all in
// namespace Keys.
namespace Keys {
inline constexpr SettingKey EmailAddress{"EmailAddress", SettingType::Text, 0, ""};
inline constexpr SettingKey NickName{"NickName", SettingType::Text, 0, ""};
inline constexpr SettingKey SecurityWord{"SecurityWord", SettingType::Text, 0, "", 0.f, true};
inline constexpr SettingKey SMTPServerName{"SMTPServerName", SettingType::Text, 0, ""};
inline constexpr SettingKey POP3ServerName{"POP3ServerName", SettingType::Text, 0, ""};
inline constexpr SettingKey POP3Account{"POP3Account", SettingType::Text, 0, ""};
inline constexpr SettingKey POP3Password{"POP3Password", SettingType::Text, 0, "", 0.f, true};
// Our own additions for mail servers that want a log-on and encryption: the
// SMTP account and its password (kept in the keyring only), 1 for STARTTLS
// on any port, and 1 to refuse every mail host that offers no encryption.
inline constexpr SettingKey SMTPAccount{"SMTPAccount", SettingType::Text, 0, ""};
inline constexpr SettingKey SMTPPassword{"SMTPPassword", SettingType::Text, 0, "", 0.f, true};
inline constexpr SettingKey SMTPStartTLS{"SMTPStartTLS", SettingType::Int, 0};
inline constexpr SettingKey requireMailTLS{"requireMailTLS", SettingType::Int, 0};
inline constexpr SettingKey requestDelay{"requestDelay", SettingType::Int, 20};
inline constexpr SettingKey requestLoop{"requestLoop", SettingType::Int, 1};
inline constexpr SettingKey chatColor{"chatColor", SettingType::Int, 7895160};
inline constexpr SettingKey fontFace{"fontFace", SettingType::Text, 0, "MS Sans Serif"};
inline constexpr SettingKey fontSize{"fontSize", SettingType::Int, 1};
inline constexpr SettingKey tabWidth{"tabWidth", SettingType::Int, 720};
inline constexpr SettingKey loggingOn{"loggingOn", SettingType::Int, 1};
inline constexpr SettingKey deleteLogsOnOpen{"deleteLogsOnOpen", SettingType::Int, 0};
// Closing the main window leaves the program running in the system tray
// (where the desktop has one); 0: closing it ends the program.
inline constexpr SettingKey closeToTray{"closeToTray", SettingType::Int, 0};
}  // namespace Keys
