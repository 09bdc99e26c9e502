#pragma once

#include "base/threads/LockedObjectList.h"

#include <atomic>
#include <functional>

class CDirectoryRequest;
class Clock;

// One visit of the worker over the directory queue, in queue order, under the
// queue lock:
//   dormant                                  skipped
//   datagrams left, interval gone by         one datagram, CountSend
//   none left, retiring                      deleted and removed
//   none left otherwise                      unanswered(request), then
//                                            Acknowledge: the next burst
//                                            starts an interval from now
// The time is read afresh for each request. Sending does not move the start
// of the interval, so an unanswered request goes out once per visit until its
// burst is used up. The visit ends early when stop becomes 1. A datagram that
// could not be sent counts all the same.
// unanswered may be empty.
void VisitDirectoryQueue(LockedObjectList<CDirectoryRequest>& queue, const Clock& clock,
                         const std::function<void(const CDirectoryRequest&)>& send, const std::atomic<int>& stop,
                         const std::function<void(const CDirectoryRequest&)>& unanswered = {});
