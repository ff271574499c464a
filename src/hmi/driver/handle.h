#pragma once
// Reply handles: the write-once slot that the runner fills with a request's reply or with the
// error that ended it, and that any number of threads test, read and wait on; the typed handle
// that pairs a slot with the caster turning the reply into a value; the data-port casters.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/fork_stamp.h"
#include "base/result.h"
#include "base/result_cell.h"
#include "hmi/errors.h"
#include "hmi/proto/wire.h"

namespace kestrow::hmi::driver {

/// Log target of the handles and casters.
inline constexpr std::string_view kHandleLogTarget = "kestrow::hmi::hmi_handle";

using proto::wire::Message;
/// What a filled slot holds.
using ResponseOrError = std::variant<Message, HmiError>;
using Cell = base::ResultCell<ResponseOrError>;

/// What can bring a reply in: a waiter that asks it may read the connection itself rather than
/// sleep until the runner thread has read it for it (one thread hand-off less per request).
class ReplyPump {
 public:
  /// Waits up to `slice` for `cell` to be set, reading replies meanwhile when it may; gives
  /// whether the cell is set. Blocks: a caller holding the interpreter lock must release it.
  virtual bool wait_for(const Cell& cell, std::chrono::steady_clock::duration slice) = 0;

 protected:
  ~ReplyPump() = default;
};

/// One request's slot; copies share it.
///
/// In a process forked after the handle was made, the slot is filled (if ever) by the parent's
/// runner, in the parent: there a slot still empty reads as ended with the lost connection
/// (HmiError::NotConnected), at once, touching neither the socket nor any lock of the parent's.
class HmiHandleGeneric {
 public:
  /// A handle on a new, empty slot, filled through `pump` (nothing: only by someone else).
  static HmiHandleGeneric create(std::weak_ptr<ReplyPump> pump = {}) {
    return HmiHandleGeneric(std::make_shared<Cell>(), std::move(pump));
  }

  /// Fills the slot unless it is filled already (the first completion wins); wakes every waiter.
  void complete(ResponseOrError value) const { (void)cell_->set(std::move(value)); }
  /// complete() with an error; always succeeds.
  void set_error(HmiError error) const { complete(std::move(error)); }

  /// Whether the slot holds a reply or an error (or the handle is inherited across fork()).
  bool is_set() const { return cell_->is_set() || inherited(); }
  /// Whether this process was forked after the handle was made (its runner is the parent's).
  bool inherited() const { return stamp_.forked(); }
  /// The stored reply, read in place (it never changes), or a clone of the stored error;
  /// NotFulfilled while the slot is empty (NotConnected, inherited across fork()).
  base::Result<const Message*, HmiError> reply() const;
  /// A copy of the reply, or a clone of the stored error; NotFulfilled while the slot is empty.
  base::Result<Message, HmiError> get() const;
  /// get() once the slot is set, waiting up to `timeout` (Timeout when it stays empty). Blocks:
  /// a caller holding the interpreter lock must release it first.
  base::Result<Message, HmiError> wait_timeout(std::chrono::nanoseconds timeout) const;
  /// Waits up to `slice` for the slot to be set (through the pump while its connection lives);
  /// gives whether it is. Blocks like wait_timeout.
  bool wait_for(std::chrono::steady_clock::duration slice) const;

  const std::shared_ptr<Cell>& cell() const { return cell_; }

 private:
  HmiHandleGeneric(std::shared_ptr<Cell> cell, std::weak_ptr<ReplyPump> pump)
      : cell_(std::move(cell)), pump_(std::move(pump)) {}
  std::shared_ptr<Cell> cell_;
  std::weak_ptr<ReplyPump> pump_;
  base::ForkStamp stamp_;
};

/// A request the runner still owes an answer: dropping it unanswered completes its slot with
/// NotConnected, so no waiter is left without a result however the request is lost (a runner
/// that ends, a queue dropped with the request still in it). It keeps the slot alone, not the
/// way to the connection, and a move hands the slot on: a request passes from the queue to the
/// table of those in flight and out again without touching the shared counts each time.
class OwedReply {
 public:
  explicit OwedReply(const HmiHandleGeneric& handle) : cell_(handle.cell()) {}
  OwedReply(OwedReply&& other) noexcept : cell_(std::move(other.cell_)), owed_(std::exchange(other.owed_, false)) {}
  OwedReply& operator=(OwedReply&& other) noexcept;
  OwedReply(const OwedReply&) = delete;
  OwedReply& operator=(const OwedReply&) = delete;
  ~OwedReply() { settle(); }

  /// Stores the answer; the request is then no longer owed.
  void complete(ResponseOrError value);

 private:
  void settle() noexcept;

  std::shared_ptr<Cell> cell_;  // empty once moved from
  bool owed_ = true;
};

/// A caster: the reply and the two numbers stored with the handle give a value of T or an error.
/// Casters read only the reply's data bytes, in place: the stored reply never changes.
template <class T>
using Caster = base::Result<T, HmiError> (*)(const Message& reply, uint16_t first, uint16_t second);

/// A slot with the caster that reads its reply.
template <class T>
struct HmiHandle {
  HmiHandleGeneric handle;
  Caster<T> caster;
  uint16_t first = 0;
  uint16_t second = 0;

  /// The caster's value once the reply is there, waiting up to `timeout`; a stored error (or
  /// Timeout) is given unchanged and the caster is not called. Blocks like
  /// HmiHandleGeneric::wait_timeout.
  base::Result<T, HmiError> wait_timeout(std::chrono::nanoseconds timeout) const {
    auto reply = handle.wait_timeout(timeout);
    if (!reply) return std::move(reply).error();
    return caster(reply.value(), first, second);
  }
};

/// The value of an acknowledgement: nothing.
using Ack = std::monostate;

/// Acknowledgements: any reply is success.
base::Result<Ack, HmiError> caster_null(const Message& reply, uint16_t first, uint16_t second);
/// One bit: bit (first mod 8) of the first data byte.
base::Result<bool, HmiError> caster_bit(const Message& reply, uint16_t first, uint16_t second);
/// `second` bits from bit (first mod 8) of the first data byte on, eight per byte.
base::Result<std::vector<bool>, HmiError> caster_bits(const Message& reply, uint16_t first, uint16_t second);
/// One signed 16-bit word: the first two data bytes.
base::Result<int16_t, HmiError> caster_word(const Message& reply, uint16_t first, uint16_t second);
/// Hands the first `count` signed 16-bit words of the reply's data to `put(i, word)`, in order;
/// a reply too short for them puts none and gives malformed().
template <class Put>
std::optional<HmiError> read_words(const Message& reply, uint16_t count, Put&& put);
/// `second` signed 16-bit words.
base::Result<std::vector<int16_t>, HmiError> caster_words(const Message& reply, uint16_t first, uint16_t second);

/// Logs the shortfall of a reply too short for what was asked ("Malformed response: ...") and
/// gives MalformedResponse.
HmiError malformed(size_t expected, size_t got);

template <class Put>
std::optional<HmiError> read_words(const Message& reply, uint16_t count, Put&& put) {
  const auto data = reply.data();
  const size_t need = size_t{2} * count;
  if (data.size() < need) return malformed(need, data.size());
  for (size_t i = 0; i < count; ++i) {
    put(i, static_cast<int16_t>(static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8))));
  }
  return std::nullopt;
}

}  // namespace kestrow::hmi::driver
