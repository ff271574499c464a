// Reads ASG codec cases from stdin, one per line, fields separated by tabs, and answers each with
// its result followed by a line holding only "\x1e". Built and driven by test_hmi_asg_codec.py, so
// every element type and count (the Byte elements included, which no registration reaches) is
// decoded without a controller.
//
//   decode <tag> <count> <start_offset> <elem_words> <hex>
//       the log records ("ERROR text", "DEBUG text"), then one line per value or "malformed"
//   encode <tag> <hex>
//       the hex bytes that a write stores for the value the whole-value decode of <hex> gives
//   window <tag> <start> <view> <hex>
//       one window decode: as decode

#include <cmath>
#include <string>
#include <vector>

#include "hmi/proto/asg.h"
#include "probe_util.h"

using namespace kestrow;
using namespace kestrow::hmi::proto::asg;

namespace {

std::vector<std::string> g_records;

class Capture final : public base::log::Sink {
 public:
  bool enabled(base::log::Level, std::string_view) override { return true; }
  void log(base::log::Record r) override { g_records.push_back(std::string(base::log::level_name(r.level)) + " " + r.message); }
};
Capture g_capture;

std::string show(int32_t v) { return std::to_string(v); }
std::string show(int16_t v) { return std::to_string(v); }
std::string show(int8_t v) { return std::to_string(v); }
std::string show(bool v) { return v ? "True" : "False"; }
std::string show(float v) {
  std::string out;
  base::append_plain(out, v);
  return out;
}
std::string show(const std::string& v) { return "'" + v + "'"; }
template <class R>
  requires WireRecord<R>
std::string show(const R& v) {
  return text_of(v);
}

template <AsgType T>
std::string answer(const Decoded<std::vector<typename Elem<T>::Value>>& r) {
  std::string out;
  for (const std::string& rec : g_records) out += rec + "\n";
  if (!r) return out + "malformed";
  for (const auto& v : r.value()) out += show(v) + "\n";
  if (!out.empty()) out.pop_back();
  return out;
}

std::string run(const std::vector<std::string>& f) {
  g_records.clear();
  const std::string& cmd = f.at(0);
  const auto tag = static_cast<uint8_t>(std::stoi(f.at(1)));
  if (cmd == "decode") {
    const auto count = static_cast<std::size_t>(std::stoul(f.at(2)));
    const auto start = static_cast<uint16_t>(std::stoul(f.at(3)));
    const auto ew = static_cast<uint16_t>(std::stoul(f.at(4)));
    const std::vector<uint8_t> data = probe::bytes_of_hex(f.size() > 5 ? f[5] : "");
    return with_type(tag, [&]<AsgType T>() { return answer<T>(decode_elements<Elem<T>>(Bytes(data), start, ew, count)); });
  }
  if (cmd == "window") {
    const auto start = static_cast<std::size_t>(std::stoul(f.at(2)));
    const auto view = static_cast<std::size_t>(std::stoul(f.at(3)));
    const std::vector<uint8_t> data = probe::bytes_of_hex(f.size() > 4 ? f[4] : "");
    return with_type(tag, [&]<AsgType T>() {
      auto v = decode_window<Elem<T>>(Bytes(data), start, view);
      if (!v) return answer<T>(v.error());
      return answer<T>(std::vector<typename Elem<T>::Value>{std::move(v).value()});
    });
  }
  if (cmd == "encode") {
    const std::vector<uint8_t> data = probe::bytes_of_hex(f.size() > 2 ? f[2] : "");
    return with_type(tag, [&]<AsgType T>() -> std::string {
      auto v = Elem<T>::whole(Bytes(data));
      if (!v) return "malformed";
      auto bytes = encode_to_bytes(tag, AsgValue(std::in_place_index<static_cast<std::size_t>(T)>, v.value()));
      if (!bytes) return "incompatible";
      return probe::hex_of(bytes.value());
    });
  }
  if (cmd == "mismatch") {  // an Integer value for a variable of type <tag>
    auto bytes = encode_to_bytes(tag, AsgValue(std::in_place_index<0>, 1));
    return bytes ? probe::hex_of(bytes.value()) : "incompatible";
  }
  return "unknown command";
}

}  // namespace

int main() {
  base::log::set_sink(&g_capture);
  base::log::set_max_level(base::log::Level::Trace);
  probe::serve(run);
}
