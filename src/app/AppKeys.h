#pragma once

#include "base/settings/SettingKey.h"

// The switches the application object reads at start and writes back at exit
// (the menus change them in memory meanwhile).
namespace Keys {
inline constexpr SettingKey DoNoDisturb{"DoNoDisturb", SettingType::Int, 0};
inline constexpr SettingKey playSounds{"playSounds", SettingType::Int, 1};
}  // namespace Keys
