// The controller's side of an SNPX connection as the HMI runner reads it: frames cut out of a
// byte stream that arrives in pieces of any size, decoded, and their data read as ASG values of
// every element type, count and window the registrations can ask for.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "hmi/proto/asg.h"
#include "hmi/proto/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrow::hmi::proto;
  if (size < 4) return 0;
  // Four leading bytes choose the read size and how the data is read as ASG values.
  const size_t chunk = data[0] >= 64 ? 65536 : 1 + data[0];
  const uint8_t type = data[1] % 9;
  const uint16_t start_offset = data[2] % 8;
  const uint16_t elem_words = 1 + data[3] % 64;
  const size_t count = data[3] >= 192 ? 1 + (data[3] % 100) : 1;
  const std::span<const uint8_t> stream(data + 4, size - 4);

  wire::FrameCutter cutter;
  for (size_t at = 0; at < stream.size(); at += chunk) {
    cutter.feed(stream.subspan(at, std::min(chunk, stream.size() - at)));
    while (auto cut = cutter.next()) {
      if (!cut->message) continue;
      const wire::Message& message = cut->message.value();
      KESTROW_FUZZ_CHECK(wire::encode(message).size() == message.frame_len());
      asg::with_type(type, [&]<asg::AsgType T>() {
        (void)asg::decode_elements<asg::Elem<T>>(message.data(), start_offset, elem_words, count);
      });
    }
  }
  return 0;
}
