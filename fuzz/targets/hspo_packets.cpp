// An HSPO datagram, as the broker decodes it before routing it to a receiver.

#include <cstddef>
#include <cstdint>
#include <span>

#include "hspo/proto/packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto packet = kestrow::hspo::proto::decode(std::span<const uint8_t>(data, size));
  if (packet) (void)kestrow::hspo::proto::clock_of(*packet);
  return 0;
}
