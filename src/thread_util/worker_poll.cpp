/*
 * Builds a socket worker's poller in three steps: creates the epoll instance, registers `socket`
 * under `socket_token`, then creates a waker and registers its descriptor as readable under
 * `waker_token`. Each failing step returns its own error kind, and on success the waker is wrapped
 * in a shared pointer so that more than one holder can keep it.
 */
#include "thread_util/worker_poll.h"

namespace kestrow::thread_util {

base::Result<WorkerPoll, GeneralThreadError> set_up_worker_poll(int socket, base::Interest interest,
                                                                uint64_t socket_token, uint64_t waker_token) {
  auto poll = base::Epoll::create();
  if (!poll) return GeneralThreadError(ThreadErrorKind::FailedToCreatePoll);
  if (!poll.value().add(socket, interest, socket_token)) return GeneralThreadError(ThreadErrorKind::FailedSocketRegistry);
  auto waker = base::Waker::create();
  // A waker that cannot be created and one that cannot be registered both report
  // FailedWakerCreation.
  if (!waker || !poll.value().add(waker.value().fd(), base::Interest::Readable, waker_token)) {
    return GeneralThreadError(ThreadErrorKind::FailedWakerCreation);
  }
  return WorkerPoll{std::move(poll).value(), std::make_shared<const base::Waker>(std::move(waker).value())};
}

}  // namespace kestrow::thread_util
