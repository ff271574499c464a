/*
 * Request handles share one write-once cell, and the first value stored wins. OwedReply makes sure
 * its handle gets a value: it stores either the given answer or, when it is dropped or reassigned
 * while still owed, RmiError::Disconnected. HandleQueue prunes filled handles and tests whether
 * all are filled.
 */
#include "rmi/driver/handle.h"

#include <algorithm>

namespace kestrow::rmi::driver {

RequestHandle RequestHandle::create(std::string_view packet_name, std::weak_ptr<ReplyPump> pump) {
  return RequestHandle(packet_name, std::make_shared<Cell>(), std::move(pump));
}

void RequestHandle::store(ResponseOrError value) const { (void)cell_->set(std::move(value)); }

void RequestHandle::set_error(RmiError error) const { store(std::move(error)); }

base::Result<ResponsePacket, RmiError> RequestHandle::get() const {
  const ResponseOrError* stored = cell_->peek();
  // An empty cell reads as Disconnected in a forked child, and as NotFulfilled otherwise.
  if (stored == nullptr) return inherited() ? RmiError::disconnected() : RmiError::not_fulfilled();
  if (const auto* reply = std::get_if<ResponsePacket>(stored)) return *reply;
  // The error is cloned, so the stored one stays for every other copy of the handle.
  return std::get<RmiError>(*stored).clone();
}

OwedReply& OwedReply::operator=(OwedReply&& other) noexcept {
  if (this != &other) {
    // The request this object still owes is settled before it takes over the other one, so its
    // waiter is not left without a value.
    settle();
    handle_ = std::move(other.handle_);
    owed_ = std::exchange(other.owed_, false);
  }
  return *this;
}

void OwedReply::complete(ResponseOrError value) {
  // Clearing owed_ first makes complete and settle store at most once; a moved-from object owes
  // nothing.
  if (!owed_) return;
  owed_ = false;
  handle_.store(std::move(value));
}

void OwedReply::settle() noexcept {
  if (!owed_) return;
  owed_ = false;
  handle_.set_error(RmiError::disconnected());
}

void HandleQueue::prune() {
  std::erase_if(handles_, [](const RequestHandle& h) { return h.is_set(); });
}

bool HandleQueue::all_set() const {
  return std::all_of(handles_.begin(), handles_.end(), [](const RequestHandle& h) { return h.is_set(); });
}

}  // namespace kestrow::rmi::driver
