// The movement-limit document (JointMovementLimits as JSON): it is read step by step, so whatever
// it accepts must also be one JSON text to the whole-text reader (which may refuse only what a
// value under an unknown key holds unread: a number out of range, a lone surrogate escape), and
// must come back unchanged through its own writer and reader. A number beyond the single range
// is held as an infinity, which the writer can give only as null and the reader then refuses.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json/reader.h"
#include "rmi/errors.h"
#include "stmo/proto/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kestrow::stmo::proto::JointMovementLimits;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The JSON reader is given valid UTF-8 only (Python hands over str).
  if (kestrow::rmi::check_utf8(text)) return 0;
  auto limits = JointMovementLimits::from_json(text);
  if (!limits) return 0;
  if (auto whole = kestrow::json::parse(text); !whole) {
    const std::string& why = whole.error().message;
    KESTROW_FUZZ_CHECK(why == "number out of range" || why == "lone leading surrogate in hex escape" ||
                       why == "unexpected end of hex escape");
  }
  bool finite = true;
  for (const auto& joint : limits.value().joints) {
    if (!joint) continue;
    for (const auto* c : {&joint->velocity, &joint->acceleration, &joint->jerk}) {
      for (const auto* table : {&c->no_payload, &c->max_payload}) {
        for (float v : *table) finite = finite && std::isfinite(v);
      }
    }
  }
  const std::string once = limits.value().as_json();
  auto again = JointMovementLimits::from_json(once);
  if (!finite) {
    KESTROW_FUZZ_CHECK(!again.ok() && again.error().message == "invalid type: null, expected f32");
    return 0;
  }
  KESTROW_FUZZ_CHECK(again.ok());
  KESTROW_FUZZ_CHECK(again.value().as_json() == once);
  return 0;
}
