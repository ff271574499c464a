#pragma once
// The set-up every socket worker runs first: a poller watching its socket and a fresh waker,
// whose shared reference goes back to the owner that waits for it.

#include <cstdint>
#include <memory>

#include "base/channel.h"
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
/// and registers it under `waker_token`, then hands the waker to the owner. Fails with the step's
/// kind: FailedToCreatePoll, FailedSocketRegistry, FailedWakerCreation, ChannelSend.
base::Result<WorkerPoll, GeneralThreadError> set_up_worker_poll(
    int socket, base::Interest interest, uint64_t socket_token, uint64_t waker_token,
    base::Sender<std::shared_ptr<const base::Waker>>& hand_off);

}  // namespace kestrow::thread_util
