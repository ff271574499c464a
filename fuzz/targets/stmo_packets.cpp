// A Stream Motion datagram from the controller, as its runner decodes it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "stmo/proto/packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kestrow::stmo::proto::decode(std::span<const uint8_t>(data, size));
  return 0;
}
