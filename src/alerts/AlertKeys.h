#pragma once

#include "base/settings/SettingKey.h"

namespace Keys {
// The Send Alert dialog's "all people who are online" choice.
inline constexpr SettingKey SendAlertAllGreen{"SendAlertAllGreen", SettingType::Int, 1};
}  // namespace Keys
