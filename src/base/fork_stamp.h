#pragma once
// Telling whether this process is a forked child of the one that made an object. A child has
// only the thread that called fork(): the worker threads, the threads reading their sockets and
// whoever held a lock at that moment stayed behind in the parent. What a worker serves (a
// connection, a broker, a reply slot it fills) is the parent's alone: the child must neither
// wait for it nor touch its locks or sockets.

#include <cstdint>

namespace kestrow::base {

/// The process an object was made in. Copies keep the original's process: a stamp copied in a
/// child still names the parent. Testing it costs a load, cheap enough for every request.
class ForkStamp {
 public:
  /// Stamped with this process.
  ForkStamp() : generation_(current()) {}

  /// Whether this process is a child (or a later descendant) forked after the stamp was made.
  bool forked() const { return generation_ != current(); }

 private:
  /// How many fork() calls this process descends from, counted from the first stamp on (or,
  /// should the fork handler that counts them have failed to install, the process id).
  static uint64_t current();

  uint64_t generation_;
};

}  // namespace kestrow::base
