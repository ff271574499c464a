/*
 * Implements reply-slot reads and waits, the owed-reply guard and the data-port casters. reply()
 * peeks at the slot without blocking and get() copies what it finds. wait_timeout() repeats
 * wait_for() until the deadline, and wait_for() goes through the pump while the session still
 * exists, otherwise through the cell itself. OwedReply stores NotConnected at most once, and only
 * if no answer came. The casters read little-endian words and bits counted from the lowest bit of
 * each byte.
 */
#include "hmi/driver/handle.h"

#include "base/log.h"
#include "base/wait_limit.h"

namespace kestrow::hmi::driver {

base::Result<const Message*, HmiError> HmiHandleGeneric::reply() const {
  const ResponseOrError* stored = cell_->peek();
  // An empty slot means NotConnected in a forked child and NotFulfilled otherwise.
  if (stored == nullptr) return inherited() ? HmiError::not_connected() : HmiError::not_fulfilled();
  if (const auto* reply = std::get_if<Message>(stored)) return reply;
  // The stored error stays in the slot; callers get a clone.
  return std::get<HmiError>(*stored).clone();
}

base::Result<Message, HmiError> HmiHandleGeneric::get() const {
  auto stored = reply();
  if (!stored) return std::move(stored).error();
  return *stored.value();
}

base::Result<Message, HmiError> HmiHandleGeneric::wait_timeout(std::chrono::nanoseconds timeout) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + base::capped_wait(timeout);
  // An inherited handle returns true at once, so get() then gives NotConnected.
  while (!wait_for(deadline - Clock::now())) {
    if (Clock::now() >= deadline) return HmiError::timeout();
  }
  return get();
}

bool HmiHandleGeneric::wait_for(std::chrono::steady_clock::duration slice) const {
  if (cell_->is_set() || inherited()) return true;
  // A zero or negative slice never blocks; it only reports the current state.
  if (slice <= std::chrono::steady_clock::duration::zero()) return false;
  // The weak pointer locks only while the session lives; otherwise the wait is on the cell alone.
  if (const auto pump = pump_.lock()) return pump->wait_for(*cell_, slice);
  return cell_->wait_for(slice);
}

OwedReply& OwedReply::operator=(OwedReply&& other) noexcept {
  if (this != &other) {
    // The slot this object owed is settled before it takes the other's.
    settle();
    cell_ = std::move(other.cell_);
    owed_ = std::exchange(other.owed_, false);
  }
  return *this;
}

void OwedReply::complete(ResponseOrError value) {
  // After a completion, settle() or a move, nothing is stored.
  if (!owed_) return;
  owed_ = false;
  (void)cell_->set(std::move(value));
}

void OwedReply::settle() noexcept {
  if (!owed_) return;
  owed_ = false;
  (void)cell_->set(HmiError::not_connected());
}

HmiError malformed(size_t expected, size_t got) {
  KLOG_ERROR(kHandleLogTarget, "Malformed response: expected at least ", expected, " bytes, got ", got, " bytes");
  return HmiError::malformed_response();
}

base::Result<Ack, HmiError> caster_null(const Message&, uint16_t, uint16_t) { return Ack{}; }

base::Result<bool, HmiError> caster_bit(const Message& reply, uint16_t first, uint16_t) {
  const auto data = reply.data();
  if (data.empty()) return malformed(1, 0);
  // With first = 10 this reads bit 2 of byte 0.
  return ((data[0] >> (first % 8)) & 1) != 0;
}

base::Result<std::vector<bool>, HmiError> caster_bits(const Message& reply, uint16_t first, uint16_t count) {
  const auto data = reply.data();
  const size_t o = first % 8;
  // With first = 13 and count = 6, o is 5 and need is (5+6+7)/8 = 2 bytes. Bit k = 3 sits at
  // position 8, which is bit 0 of byte 1.
  const size_t need = (o + count + 7) / 8;
  if (data.size() < need) return malformed(need, data.size());
  std::vector<bool> out(count);
  for (size_t k = 0; k < count; ++k) out[k] = ((data[(o + k) / 8] >> ((o + k) % 8)) & 1) != 0;
  return out;
}

base::Result<int16_t, HmiError> caster_word(const Message& reply, uint16_t, uint16_t) {
  const auto data = reply.data();
  if (data.size() < 2) return malformed(2, data.size());
  // Little-endian: the bytes 0x34, 0x12 give 0x1234, and 0xFF, 0xFF give -1.
  return static_cast<int16_t>(static_cast<uint16_t>(data[0] | (data[1] << 8)));
}

base::Result<std::vector<int16_t>, HmiError> caster_words(const Message& reply, uint16_t, uint16_t count) {
  std::vector<int16_t> out(count);
  // A reply too short writes no word, and the partly built vector is discarded.
  if (auto failed = read_words(reply, count, [&](size_t i, int16_t word) { out[i] = word; })) return *failed;
  return out;
}

}  // namespace kestrow::hmi::driver
