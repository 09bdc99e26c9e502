#pragma once

#include "base/settings/SettingKey.h"

// The open list and how the contact list shows it.
namespace Keys {
inline constexpr SettingKey lastDocument{"lastDocument", SettingType::Text, 0, ""};
inline constexpr SettingKey column1Width{"column1Width", SettingType::Int, -1};
inline constexpr SettingKey column2Width{"column2Width", SettingType::Int, -1};
inline constexpr SettingKey listMode{"listMode", SettingType::Int, 1};
}  // namespace Keys
