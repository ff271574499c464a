#pragma once
// Request handles: a request's packet name and the write-once cell that the runner fills with the
// controller's reply or an error, and that Python threads test and wait on.

#include <chrono>
#include <deque>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include "base/fork_stamp.h"
#include "base/result.h"
#include "base/result_cell.h"
#include "rmi/errors.h"
#include "rmi/proto/envelope.h"

namespace kestrow::rmi::driver {

/// What a filled cell holds.
using ResponseOrError = std::variant<ResponsePacket, RmiError>;
using Cell = base::ResultCell<ResponseOrError>;

/// What can bring a request's reply in while a thread waits for it: the connection that sent
/// the request lets the waiting thread read the socket itself rather than sleep until the runner
/// thread has read the reply and woken it.
class ReplyPump {
 public:
  virtual ~ReplyPump() = default;
  /// Waits up to `slice` for `cell` to be filled; gives whether it is. Blocks: never call it
  /// holding the interpreter lock.
  virtual bool wait_for(const Cell& cell, std::chrono::steady_clock::duration slice) = 0;
};

/// One request's handle; copies share the cell.
///
/// In a process forked after the handle was made, the cell is filled (if ever) by the parent's
/// runner, in the parent: there a handle still empty reads as ended with the lost connection
/// (RmiError::Disconnected), at once, touching neither the socket nor any lock of the parent's.
class RequestHandle {
 public:
  /// A handle with a new, empty cell; `pump`, when given, serves waits on it.
  static RequestHandle create(std::string_view packet_name, std::weak_ptr<ReplyPump> pump = {});

  std::string_view packet_name() const { return packet_name_; }
  const std::shared_ptr<Cell>& cell() const { return cell_; }

  /// Stores `value` unless a value is already stored (then it is dropped); wakes every waiter.
  void store(ResponseOrError value) const;
  /// store() of an error.
  void set_error(RmiError error) const;

  /// Whether the cell holds a reply or an error (or the handle is inherited across fork()).
  bool is_set() const { return cell_->is_set() || inherited(); }
  /// Waits up to `slice` for the cell to be filled; gives whether it is. Blocks: never call it
  /// holding the interpreter lock.
  bool wait_for(std::chrono::steady_clock::duration slice) const {
    if (cell_->is_set() || inherited()) return true;
    if (const auto pump = pump_.lock()) return pump->wait_for(*cell_, slice);
    return cell_->wait_for(slice);
  }
  /// Whether this process was forked after the handle was made (its runner is the parent's).
  bool inherited() const { return stamp_.forked(); }
  /// A copy of the stored reply or error; RmiError::NotFulfilled when nothing is stored yet
  /// (Disconnected, inherited across fork()). (Waiting is done by the Python side, which must release the interpreter lock meanwhile.)
  base::Result<ResponsePacket, RmiError> get() const;

 private:
  RequestHandle(std::string_view packet_name, std::shared_ptr<Cell> cell, std::weak_ptr<ReplyPump> pump)
      : packet_name_(packet_name), cell_(std::move(cell)), pump_(std::move(pump)) {}

  std::string_view packet_name_;
  std::shared_ptr<Cell> cell_;
  // Weak: the connection's queues hold copies of their requests' handles, so a strong reference
  // back would keep both alive.
  std::weak_ptr<ReplyPump> pump_;
  base::ForkStamp stamp_;
};

/// A request the runner still owes an answer: dropping it unanswered completes its handle with
/// RmiError::Disconnected, so no waiter is ever left without a result, however the request is
/// lost (a runner that ends, a channel closed under a late message).
class OwedReply {
 public:
  explicit OwedReply(RequestHandle handle) : handle_(std::move(handle)) {}
  OwedReply(OwedReply&& other) noexcept : handle_(std::move(other.handle_)), owed_(std::exchange(other.owed_, false)) {}
  OwedReply& operator=(OwedReply&& other) noexcept;
  OwedReply(const OwedReply&) = delete;
  OwedReply& operator=(const OwedReply&) = delete;
  ~OwedReply() { settle(); }

  const RequestHandle& handle() const { return handle_; }
  /// Stores the answer; the request is then no longer owed.
  void complete(ResponseOrError value);

 private:
  void settle() noexcept;

  RequestHandle handle_;
  bool owed_ = true;
};

/// Handles of several requests that expect the same reply, in push order.
class HandleQueue {
 public:
  void push(RequestHandle handle) { handles_.push_back(std::move(handle)); }
  void clear() { handles_.clear(); }
  /// Removes every handle whose cell is filled, keeping the order of the rest.
  void prune();
  /// True when every cell is filled (true for no handles).
  bool all_set() const;

  const std::deque<RequestHandle>& handles() const { return handles_; }

 private:
  std::deque<RequestHandle> handles_;
};

}  // namespace kestrow::rmi::driver
