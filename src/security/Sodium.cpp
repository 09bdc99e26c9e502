#include "security/Sodium.h"

#include <sodium.h>

bool SodiumReady()
{
    // sodium_init is safe to call from several threads; 1 means "already done".
    static const bool ready = sodium_init() >= 0;
    return ready;
}
