#pragma once

#include "base/settings/SettingKey.h"

// The open list and how the contact list shows it.
namespace Keys {
inline constexpr SettingKey lastDocument{"lastDocument", SettingType::Text, 0, ""};
// A list with a file is saved after every change, and a start without any
// list opens the default list in the data folder. 0: the list is saved only
// when the user says so.
inline constexpr SettingKey autoSaveList{"autoSaveList", SettingType::Int, 1};
inline constexpr SettingKey column1Width{"column1Width", SettingType::Int, -1};
inline constexpr SettingKey column2Width{"column2Width", SettingType::Int, -1};
inline constexpr SettingKey listMode{"listMode", SettingType::Int, 1};
}  // namespace Keys
