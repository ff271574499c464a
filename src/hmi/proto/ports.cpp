/*
 * Turns a port kind, an index and either a count or values into the segment, 16-bit address, count
 * and data bytes of an SNPX read or write. Both directions take the kind's rule from kPorts, and
 * address_of maps the index to an address. Every run is checked against the 16-bit address space.
 * Bit reads are widened to whole bytes, and writes pack bits at their position within a byte,
 * words low byte first and texts joined by carriage returns.
 */
#include "hmi/proto/ports.h"

namespace kestrow::hmi::proto::ports {
namespace {

constexpr size_t kMaxField = 0xFFFF;

/// The address of `index` in the kind's range; nullopt-like failures as HmiError.
base::Result<size_t, HmiError> address_of(const PortRule& r, size_t index) {
  if (index > kMaxField) return HmiError::invalid_int_size();
  if (r.from_one && index == 0) return HmiError::zero_index();
  // Example: RobotOutput (base 5000, counted from one) index 1 gives 5000; DigitalInput (base 0,
  // counted from zero) index 3 gives 3.
  return r.base + index - (r.from_one ? 1 : 0);
}

/// A run of `n` elements from `address` must end inside the 16-bit address space: a wrapped
/// address would read or write another point of the controller.
bool run_fits(size_t address, size_t n) { return n <= kMaxField && address + (n == 0 ? 0 : n - 1) <= kMaxField; }

std::vector<uint8_t> pack_bits(size_t address, const std::vector<uint8_t>& bits) {
  // Bits start at their address's position within a byte: address 10 with 7 bits puts bit 0 at bit
  // 2 of the first byte and needs (7 + 2 + 7) / 8 = 2 bytes.
  const size_t e = address % 8;
  std::vector<uint8_t> data((bits.size() + e + 7) / 8, 0);
  for (size_t k = 0; k < bits.size(); ++k) {
    if (bits[k] != 0) data[(e + k) / 8] |= static_cast<uint8_t>(1u << ((e + k) % 8));
  }
  return data;
}

std::vector<uint8_t> pack_words(const std::vector<int16_t>& words) {
  std::vector<uint8_t> data;
  data.reserve(words.size() * 2);
  for (const int16_t w : words) {
    // Low byte first, so -2 (0xFFFE) packs as FE FF.
    const auto u = static_cast<uint16_t>(w);
    data.push_back(static_cast<uint8_t>(u & 0xFF));
    data.push_back(static_cast<uint8_t>(u >> 8));
  }
  return data;
}

std::vector<uint8_t> join_texts(const std::vector<std::string>& texts) {
  std::vector<uint8_t> data;
  for (size_t i = 0; i < texts.size(); ++i) {
    // Texts are separated, not terminated, so {"A", "BC"} gives 4 bytes.
    if (i > 0) data.push_back('\r');
    data.insert(data.end(), texts[i].begin(), texts[i].end());
  }
  return data;
}

}  // namespace

base::Result<ReadPlan, HmiError> plan_read(DataPortVariants kind, size_t index, size_t count) {
  const PortRule& r = rule(kind);
  // The count is checked here because address_of only checks the index.
  if (index > kMaxField || count > kMaxField) return HmiError::invalid_int_size();
  auto address = address_of(r, index);
  if (!address) return std::move(address).error();
  if (r.element != Element::Bit) {
    if (!run_fits(address.value(), count)) return HmiError::invalid_int_size();
    return ReadPlan{r.segment, static_cast<uint16_t>(address.value()), static_cast<uint16_t>(count), 0};
  }
  const size_t p = address.value() - r.base;
  // Rounded out to byte bounds: DigitalInput index 10 with count 5 gives p 10, start 8 and end 16,
  // so 8 bits are read from address 8 with first 2.
  const size_t start = p / 8 * 8;
  const size_t end = (p + count + 7) / 8 * 8;
  const size_t bits = count == 1 ? 1 : end - start;
  if (!run_fits(r.base + start, bits)) return HmiError::invalid_int_size();
  return ReadPlan{r.segment, static_cast<uint16_t>(r.base + start), static_cast<uint16_t>(bits),
                  static_cast<uint16_t>(p - start)};
}

base::Result<WritePlan, HmiError> plan_write(DataPortVariants kind, size_t index, const PortValues& values) {
  const PortRule& r = rule(kind);
  auto address = address_of(r, index);
  if (!address) return std::move(address).error();
  const size_t at = address.value();
  std::vector<uint8_t> data;
  size_t count = 0;
  size_t run = 0;  // addresses covered
  if (const auto* bits = std::get_if<std::vector<uint8_t>>(&values)) {
    data = pack_bits(at, *bits);
    count = run = bits->size();
  } else if (const auto* words = std::get_if<std::vector<int16_t>>(&values)) {
    data = pack_words(*words);
    count = run = words->size();
  } else {
    data = join_texts(std::get<std::vector<std::string>>(values));
    // A text count is the byte count including separators; run stays 0, so only the start address
    // is checked against the address space.
    count = data.size();
  }
  if (!run_fits(at, run) || count > kMaxField || data.size() > kMaxField) return HmiError::invalid_int_size();
  return WritePlan{r.segment, static_cast<uint16_t>(at), static_cast<uint16_t>(count), std::move(data)};
}

}  // namespace kestrow::hmi::proto::ports
