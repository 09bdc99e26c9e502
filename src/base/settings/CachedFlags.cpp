#include "base/CachedFlags.h"

std::atomic<char> appCode{'w'};
