// The JSON reader on any text a controller could send: it must refuse or accept without fault,
// and what it accepts must come back unchanged through the compact writer and the reader again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json/reader.h"
#include "json/writer.h"
#include "rmi/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrow;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The reader is given valid UTF-8 only; the line framing checks it first.
  if (rmi::check_utf8(text)) return 0;
  auto value = json::parse(text);
  if (!value) {
    (void)value.error().to_string();
    return 0;
  }
  const std::string once = json::write_compact(value.value());
  (void)json::write_pretty(value.value());
  auto again = json::parse(once);
  KESTROW_FUZZ_CHECK(again.ok());
  KESTROW_FUZZ_CHECK(json::write_compact(again.value()) == once);
  return 0;
}
