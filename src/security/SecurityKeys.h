#pragma once

#include "base/settings/SettingKey.h"

namespace Keys {
// Our own addition: 1 (the default) offers and accepts sealed connections with
// other Parlino programs; 0 speaks the plain protocols only.
inline constexpr SettingKey encryptChats{"encryptChats", SettingType::Int, 1};
// The secret half of the user's identity key (kept in the keyring only).
inline constexpr SettingKey IdentityKey{"IdentityKey", SettingType::Text, 0, "", 0.f, true};
// The public half of it, recorded in the settings file: a start that cannot
// reach the keyring then knows a key exists and makes no new one.
inline constexpr SettingKey IdentityPublicKey{"IdentityPublicKey", SettingType::Text, 0, ""};
}  // namespace Keys
