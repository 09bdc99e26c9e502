#pragma once

#include "base/settings/SettingKey.h"

namespace Keys {
// Our own addition: 0 keeps the desktop's notifications quiet (View > Desktop Notifications).
inline constexpr SettingKey showNotifications{"showNotifications", SettingType::Int, 1};
}  // namespace Keys
