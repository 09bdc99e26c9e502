#pragma once

// A link between two homes, played on loopback by a relay: every byte that
// enters at one end leaves at the other a fixed time later, and each
// direction carries at most a given rate, as a line of that bandwidth does
// (a relay that only delayed would have no bandwidth limit and make a
// meaningless ceiling). Each connection accepted at the listen address is
// relayed to the target; both directions are delayed and paced on their own.
//
// The model, per direction: a chunk read at time t starts on the line when
// the line has finished the chunks before it, takes size / rate to go out and
// arrives one-way delay after that. The relay stops reading while more than
// QueueMs of serialisation waits (a router's queue) or while the far end has
// not taken what arrived, so TCP's own flow control pushes back on the sender
// and the relay holds at most rate x (delay + queue) bytes per direction.
//
// Plain POSIX sockets and one ppoll loop with nanosecond time-outs: the
// event loop of a toolkit wakes to the millisecond, which would add up to a
// millisecond to every hop of a protocol that waits for each answer.

#include <cstdint>
#include <functional>
#include <string>

struct DelayedLinkConfig {
    std::string listenAddress;
    uint16_t listenPort = 0;
    std::string targetAddress;
    uint16_t targetPort = 0;
    double oneWayMs = 0;       // in each direction: a round trip is twice this
    double bitsPerSecond = 0;  // in each direction; 0: no limit
};

inline constexpr double DelayedLinkQueueMs = 10;

// Runs the relay until SIGTERM or SIGINT; ready() is called once it listens.
// The exit code: 0, or 2 when it cannot listen.
int RunDelayedLink(const DelayedLinkConfig& config, const std::function<void()>& ready);
