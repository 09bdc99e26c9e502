#include "base/settings/CachedFlags.h"

std::atomic<char> appCode{'w'};
