#pragma once

#include "base/keyring/KeyringWire.h"

// The keyring helper's one job: a request carried out through QtKeychain (the
// Secret Service), under the same service and key names the program has always
// used, so entries stored by any version read the same. Runs a short local
// event loop; a keyring that does not answer within the limit counts as
// unavailable.
KeyringWire::Reply RunKeychainRequest(const KeyringWire::Request& request, int limitMs);
