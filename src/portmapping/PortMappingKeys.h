#pragma once

#include "base/settings/SettingKey.h"

namespace Keys {
// Our own addition: 1 (the default) asks the home router (UPnP, NAT-PMP) to
// forward the program's ports to it; 0 asks nothing.
inline constexpr SettingKey usePortMapping{"usePortMapping", SettingType::Int, 1};
}  // namespace Keys
