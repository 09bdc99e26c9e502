#pragma once

#include "base/settings/SettingKey.h"

namespace Keys {
// Our own addition: the folder a received file was last saved in (Save As starts there).
inline constexpr SettingKey saveFolder{"saveFolder", SettingType::Text, 0, ""};
}  // namespace Keys
