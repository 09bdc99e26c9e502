#pragma once

#include "base/settings/SettingKey.h"

namespace Defaults {
inline constexpr char HelpAddress[] = "https://parlino.invalid/help/";
}  // namespace Defaults

// The main window's place and splits, and where the help command points.
namespace Keys {
inline constexpr SettingKey SplitAmount{"SplitAmount", SettingType::Bytes, 0, nullptr, 0.3333f};
inline constexpr SettingKey SplitAmount2{"SplitAmount2", SettingType::Bytes, 0, nullptr, 0.9f};
inline constexpr SettingKey WindowLeft{"2x1", SettingType::Int, -1};
inline constexpr SettingKey WindowTop{"2y1", SettingType::Int, -1};
inline constexpr SettingKey WindowRight{"2x2", SettingType::Int, -1};
inline constexpr SettingKey WindowBottom{"2y2", SettingType::Int, -1};
// Our own addition: where the help command points when no branding file names a page.
inline constexpr SettingKey helpAddress{"helpAddress", SettingType::Text, 0, Defaults::HelpAddress};
}  // namespace Keys
