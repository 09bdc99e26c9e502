#pragma once

#include "base/settings/SettingKey.h"

namespace Keys {
// Our own addition: 1 (the default) offers and accepts sealed connections with
// other Parlino programs; 0 speaks the plain protocols only.
inline constexpr SettingKey encryptChats{"encryptChats", SettingType::Int, 1};
// The secret half of the user's identity key (kept in the keyring only).
inline constexpr SettingKey IdentityKey{"IdentityKey", SettingType::Text, 0, "", 0.f, true};
}  // namespace Keys
