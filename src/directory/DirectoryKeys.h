#pragma once

#include "base/settings/SettingKey.h"

// Built-in values of the directory settings.
namespace Defaults {
// A directory server on this machine works out of the box; teams set their own.
inline constexpr char DirectoryServer[] = "localhost";
inline constexpr int DirectoryServerPort = 18236;
}  // namespace Defaults

// The directory settings (guarded by the identity lock, with the identity).
namespace Keys {
inline constexpr SettingKey useDirectory{"useDirectory", SettingType::Int, 1};
inline constexpr SettingKey showMe{"showMe", SettingType::Int, 1};
inline constexpr SettingKey directoryServerV2{"directoryServerV2", SettingType::Text, 0, Defaults::DirectoryServer};
inline constexpr SettingKey directoryServerPortV2{"directoryServerPortV2", SettingType::Int,
                                                  Defaults::DirectoryServerPort};
// Our own addition: this program's device token for the directory server
// (directory/DirectoryMarking.h); made at the first registration.
inline constexpr SettingKey directoryDevice{"directoryDevice", SettingType::Text, 0, ""};
}  // namespace Keys
