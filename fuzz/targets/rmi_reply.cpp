// The controller's side of an RMI session as the runner reads it: bytes cut into lines (across
// reads of any size), each line checked as UTF-8, read as JSON and decoded as a reply; and the
// handshake's single read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "json/reader.h"
#include "json/writer.h"
#include "rmi/driver/framing.h"
#include "rmi/errors.h"
#include "rmi/proto/communication.h"
#include "rmi/proto/envelope.h"

namespace {

using namespace kestrow;

void decode_line(std::string_view bytes) {
  if (rmi::check_utf8(bytes)) return;
  const std::string_view text = rmi::driver::trim_unicode_space(bytes);
  if (text.empty()) return;
  // A line read without a tree reads as through one.
  if (const auto flat = json::read_flat_object(text)) {
    auto tree = json::parse(text);
    KESTROW_FUZZ_CHECK(tree && tree.value().is_object() && tree.value().as_object().size() == flat->size());
    for (size_t i = 0; i < flat->size(); ++i) {
      const json::Member& a = tree.value().as_object().members()[i];
      KESTROW_FUZZ_CHECK(a.key == (*flat)[i].key &&
                         json::write_compact(a.value) == json::write_compact((*flat)[i].value));
    }
  }
  auto reply = rmi::read_reply_line(text);
  if (!reply) {
    (void)reply.error().error.display();
    return;
  }
  (void)rmi::packet_name(reply.value());
  (void)rmi::error_id(reply.value());
  (void)rmi::sequence_id(reply.value());
  (void)rmi::text_form(reply.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The first byte chooses the read size: small ones cut lines at every possible place, the
  // rest read as the runner does (8 KiB at a time).
  const size_t chunk = size == 0 || data[0] >= 64 ? 8192 : 1 + data[0];
  rmi::driver::LineFramer framer;
  size_t seen = 0;
  for (size_t at = 0; at < size; at += chunk) {
    framer.feed(bytes.substr(at, chunk), [&](const rmi::driver::LineFramer::Piece& piece) {
      if (piece.kind == rmi::driver::LineFramer::Piece::Kind::Line) {
        KESTROW_FUZZ_CHECK(piece.bytes.find("\r\n") == std::string_view::npos);
        seen += piece.bytes.size() + 2;
        decode_line(piece.bytes);
      }
    });
    KESTROW_FUZZ_CHECK(framer.pending() <= rmi::driver::LineFramer::kMaxPending);
  }
  KESTROW_FUZZ_CHECK(seen <= size);

  auto lines = rmi::driver::split_lines(bytes.substr(0, std::min<size_t>(size, 4096)));
  if (lines && lines.value().size() == 1) {
    (void)rmi::proto::communication::FrcConnectResponse::from_json(lines.value().lines().front());
  }
  if (lines) (void)lines.value().debug();
  return 0;
}
