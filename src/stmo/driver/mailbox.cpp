/*
 * Lets the runner thread hand decoded packets to the driver. put() files each packet into its
 * per-kind deque under the mutex, trimmed to the kept counts, or only counts it when it is of
 * another kind. take_into() empties the mailbox in one swap, and wait_for() blocks on the
 * condition variable until put() has filed something.
 */
#include "stmo/driver/mailbox.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "base/wait_limit.h"

namespace kestrow::stmo::driver {
namespace {

// Pops from the front, the oldest end: 52 entries with count 50 lose the two oldest.
template <class T>
void keep_newest(std::deque<T>& queue, size_t count) {
  while (queue.size() > count) queue.pop_front();
}

}  // namespace

void RxQueues::trim() {
  keep_newest(states, kKeptStates);
  keep_newest(command_positions, kKeptCommandPositions);
  keep_newest(limit_tables, kKeptLimitTables);
}

void RxQueues::clear() {
  states.clear();
  command_positions.clear();
  limit_tables.clear();
}

void RxMailbox::put(proto::RxPackets packet) {
  {
    std::lock_guard lock(mutex_);
    std::visit(
        [&](auto&& p) {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, proto::RobotStatusPacket>) {
            queues_.states.push_back(std::move(p));
            keep_newest(queues_.states, kKeptStates);
          } else if constexpr (std::is_same_v<P, proto::CommandPositionResponsePacket>) {
            queues_.command_positions.push_back(std::move(p));
            keep_newest(queues_.command_positions, kKeptCommandPositions);
          } else if constexpr (std::is_same_v<P, proto::ThresholdTableResponsePacket>) {
            queues_.limit_tables.push_back(std::move(p));
            keep_newest(queues_.limit_tables, kKeptLimitTables);
          } else {
            // Every other packet kind is only counted and its contents dropped; take_into()
            // reports this count as version replies.
            ++versions_;
          }
        },
        std::move(packet));
  }
  // Notifies only after the lock is released, so a woken waiter does not block straight away on
  // the mutex.
  arrived_.notify_all();
}

size_t RxMailbox::take_into(RxQueues& into) {
  RxQueues taken;
  size_t versions = 0;
  {
    std::lock_guard lock(mutex_);
    // The swap holds the lock only briefly, so put() never waits for the appending below. The
    // appended queues are not trimmed here.
    std::swap(taken, queues_);
    std::swap(versions, versions_);
  }
  const auto append = [](auto& to, auto& from) {
    for (auto& p : from) to.push_back(std::move(p));
  };
  append(into.states, taken.states);
  append(into.command_positions, taken.command_positions);
  append(into.limit_tables, taken.limit_tables);
  return versions;
}

bool RxMailbox::wait_for(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate returns at once when something is already waiting and ignores spurious wake-ups.
  return arrived_.wait_for(lock, base::capped_wait(timeout), [&] {
    return versions_ > 0 || !queues_.states.empty() || !queues_.command_positions.empty() ||
           !queues_.limit_tables.empty();
  });
}

}  // namespace kestrow::stmo::driver
