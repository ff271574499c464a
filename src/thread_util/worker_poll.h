#pragma once
// The set-up every socket worker runs first: a poller watching its socket and a fresh waker,
// whose shared reference the worker's set-up reports to its owner (see worker_start.h).

#include <cstdint>
#include <memory>

#include "base/fd.h"
#include "base/result.h"
#include "thread_util/thread_error.h"

namespace kestrow::thread_util {

/// A worker's poller and the waker registered with it.
struct WorkerPoll {
  base::Epoll poll;
  std::shared_ptr<const base::Waker> waker;
};

/// Creates the poller, registers `socket` for `interest` under `socket_token`, creates the waker
/// and registers it under `waker_token`. Fails with the step's kind: FailedToCreatePoll,
/// FailedSocketRegistry, FailedWakerCreation.
base::Result<WorkerPoll, GeneralThreadError> set_up_worker_poll(int socket, base::Interest interest,
                                                                uint64_t socket_token, uint64_t waker_token);

}  // namespace kestrow::thread_util
