#pragma once

// libsodium is initialised once per process, from whichever thread asks
// first. False when it cannot be (no usable random source): nothing in this
// layer then makes keys, and every connection stays plain.
bool SodiumReady();
