#pragma once

#include <QtGlobal>

// The C library keeps heap that a burst of connections (or a long transcript)
// freed for the program's later use, so a flood leaves the program larger
// than it came. Once such a burst is over, what is free is handed back to
// the system.
namespace FreedMemory {

// Once ConnectionsPerTrim connections have gone, the heap is trimmed DelayMs
// later: when the burst is over, or, while connections keep coming and going,
// at most once per DelayMs. A trim after a flood takes a millisecond or two.
inline constexpr int ConnectionsPerTrim = 64;
inline constexpr int DelayMs = 2000;

// An accepted connection has gone (any thread).
void connectionGone();

// A text of more characters than this going at once (a long transcript
// whose window closes) frees enough to be worth a trim.
inline constexpr qsizetype LargeTextChars = 100'000;

// Much has been freed at once: the heap is trimmed DelayMs later, once for
// everything freed meanwhile (any thread).
void largeRelease();

}  // namespace FreedMemory
