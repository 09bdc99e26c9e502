#pragma once

// The C library keeps heap that a burst of connections freed for the
// program's later use, so a flood leaves the program larger than it came. Once
// such a burst is over, what is free is handed back to the system.
//
// UI thread only.
namespace FreedMemory {

// Once ConnectionsPerTrim connections have gone, the heap is trimmed DelayMs
// later: when the burst is over, or, while connections keep coming and going,
// at most once per DelayMs. A trim takes a few milliseconds.
inline constexpr int ConnectionsPerTrim = 64;
inline constexpr int DelayMs = 2000;

// An accepted connection has gone.
void connectionGone();

// How often the heap was trimmed so far.
int trims();

}  // namespace FreedMemory
