#pragma once

// The ceiling of a link: the file's bytes as one plain TCP stream, read from
// the file and written as fast as the socket takes them, with nothing on top;
// the recipient counts them and answers one byte when all are in. Blocking
// POSIX sockets, one process each.

#include <cstdint>
#include <functional>
#include <string>

// Listens, takes one connection, reads `bytes` bytes and answers one byte.
// 0 when all came; 2 when it cannot listen, 1 when the stream ended early.
int ReceivePlainStream(const std::string& address, uint16_t port, int64_t bytes, const std::function<void()>& ready);

// Sends the file from `bindAddress` to address:port and waits for the answer.
// MiB/s from the start of the connect to the answer; negative on failure.
double SendPlainStream(const std::string& path, const std::string& bindAddress, const std::string& address,
                       uint16_t port);
