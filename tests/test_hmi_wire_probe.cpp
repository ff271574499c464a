// Reads SNPX codec and HMI error cases from stdin, one per line, fields separated by tabs, and
// answers each with its result followed by a line holding only "\x1e". Built and driven by
// test_hmi_wire.py, so the reply decoding, the frame cutter and the error texts, which Python
// reaches only through a controller, are tested on their own.
//
//   cut <hex> <piece>        feeds the bytes in pieces of <piece> bytes (0: all at once); one line
//                            per frame cut ("pt seq len msg part fields data=<hex>" or
//                            "error: <text>"), then "pending N"
//   ack <hex>                "yes" when the frame is the INIT acknowledgement, else "no"
//   error <kind> [arg]       the error's text, "|", the text of its clone

#include <sstream>
#include <string>
#include <vector>

#include "hmi/errors.h"
#include "hmi/proto/wire.h"
#include "probe_util.h"

using namespace kestrow;
using namespace kestrow::hmi;
namespace wire = kestrow::hmi::proto::wire;

namespace {

std::string describe(const wire::Message& m) {
  std::ostringstream out;
  out << "pt=" << m.header.packet_type << " seq=" << m.header.sequence << " op=" << m.header.operation
      << " msg=" << int(m.header.msg_typ);
  if (const auto* s = std::get_if<wire::ShortPart>(&m.part)) {
    out << " short svc=" << int(s->service) << " seg=" << int(s->segment) << " addr=" << s->address
        << " count=" << s->count;
  } else if (std::holds_alternative<wire::StatusPart>(m.part)) {
    out << " status";
  } else {
    const auto& e = std::get<wire::ExtendedPart>(m.part);
    out << " extended svc=" << int(e.service) << " seg=" << int(e.segment);
  }
  out << " data=" << probe::hex_of(m.data());
  return out.str();
}

std::string cut(const std::vector<uint8_t>& bytes, size_t piece) {
  wire::FrameCutter cutter;
  std::string out;
  if (piece == 0) piece = bytes.size() == 0 ? 1 : bytes.size();
  for (size_t at = 0; at < bytes.size(); at += piece) {
    cutter.feed(std::span<const uint8_t>(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    while (auto c = cutter.next()) {
      out += c->message ? describe(c->message.value()) : "error: " + c->message.error().display();
      out += "\n";
    }
  }
  return out + "pending " + std::to_string(cutter.pending());
}

HmiError make_error(const std::vector<std::string>& f) {
  const std::string& kind = f[1];
  const std::string arg = f.size() > 2 ? f[2] : "";
  if (kind == "timeout") return HmiError::timeout();
  if (kind == "not_connected") return HmiError::not_connected();
  if (kind == "not_started") return HmiError::not_started();
  if (kind == "io_os") return HmiError::io(base::IoError::from_os(std::stoi(arg)));
  if (kind == "io_message") return HmiError::io(base::IoError::with_message(base::IoKind::BrokenPipe, arg));
  if (kind == "invalid_int_size") return HmiError::invalid_int_size();
  if (kind == "zero_index") return HmiError::zero_index();
  if (kind == "encoding") return HmiError::encoding(arg);
  if (kind == "decoding") return HmiError::decoding(arg);
  if (kind == "unexpected") return HmiError::unexpected_sequence(static_cast<uint8_t>(std::stoi(arg)));
  if (kind == "malformed") return HmiError::malformed_response();
  if (kind == "not_fulfilled") return HmiError::not_fulfilled();
  return HmiError::other(arg);
}

std::string answer(const std::vector<std::string>& f) {
  if (f[0] == "cut") return cut(probe::bytes_of_hex(f[1]), std::stoul(f[2]));
  if (f[0] == "ack") {
    const auto bytes = probe::bytes_of_hex(f[1]);
    auto m = wire::decode_message(bytes);
    return m && wire::is_init_ack(m.value()) ? "yes" : "no";
  }
  if (f[0] == "error") {
    const HmiError e = make_error(f);
    return e.display() + "|" + e.clone().display() + "|" + std::to_string(int(e.kind()));
  }
  return "";
}

}  // namespace

int main() { probe::serve(answer); }
