#pragma once
// Request handles: a request's packet name and the write-once cell that the runner fills with the
// controller's reply or an error, and that Python threads test and wait on.

#include <deque>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include "base/result.h"
#include "base/result_cell.h"
#include "rmi/proto/errors.h"
#include "rmi/proto/envelope.h"

namespace kestrow::rmi::driver {

/// What a filled cell holds.
using ResponseOrError = std::variant<ResponsePacket, RmiError>;
using Cell = base::ResultCell<ResponseOrError>;

/// One request's handle; copies share the cell.
class RequestHandle {
 public:
  /// A handle with a new, empty cell.
  static RequestHandle create(std::string_view packet_name);

  std::string_view packet_name() const { return packet_name_; }
  const std::shared_ptr<Cell>& cell() const { return cell_; }

  /// Stores `value` unless a value is already stored (then it is dropped); wakes every waiter.
  void store(ResponseOrError value) const;
  /// store() of an error.
  void set_error(RmiError error) const;

  /// Whether the cell holds a reply or an error.
  bool is_set() const { return cell_->is_set(); }
  /// A copy of the stored reply or error; RmiError::NotFulfilled when nothing is stored yet.
  /// (Waiting is done by the Python side, which must release the interpreter lock meanwhile.)
  base::Result<ResponsePacket, RmiError> get() const;

 private:
  RequestHandle(std::string_view packet_name, std::shared_ptr<Cell> cell)
      : packet_name_(packet_name), cell_(std::move(cell)) {}

  std::string_view packet_name_;
  std::shared_ptr<Cell> cell_;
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
