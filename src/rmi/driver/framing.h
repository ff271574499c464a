#pragma once
// RMI line framing: every packet is one compact JSON text ended by CR LF, both ways. Request lines
// are written by rmi::encode_request (rmi/proto/envelope.h); this file reads the controller's side.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "rmi/proto/errors.h"

namespace kestrow::rmi::driver {

/// `text` (valid UTF-8) without the Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

/// The lines found in one piece of received text.
class ReceivedLines {
 public:
  explicit ReceivedLines(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  /// No line, one line, or more.
  size_t size() const { return lines_.size(); }
  const std::vector<std::string>& lines() const { return lines_; }

  /// "<empty>", the one line itself, or the debug form of the list.
  std::string text() const;
  /// None, Single("…") or Multiple(["…", "…"]).
  std::string debug() const;

 private:
  std::vector<std::string> lines_;
};

/// Splits received bytes at every CR LF (a lone CR or LF does not split) and drops empty pieces.
/// Bytes that are not strict UTF-8 give RmiError::InvalidUtf8.
base::Result<ReceivedLines, RmiError> split_lines(std::string_view bytes);

/// Cuts a byte stream into CR LF ended lines across reads. An unfinished line is kept for the
/// next read, up to kMaxPending bytes; past that it is reported once as overlong and the bytes up
/// to the next line end are dropped, so a peer that never ends a line cannot exhaust memory.
class LineFramer {
 public:
  static constexpr size_t kMaxPending = size_t{1} << 20;

  /// What feed() found, in stream order.
  struct Piece {
    enum class Kind : uint8_t { Line, Overlong } kind;
    std::string bytes;  ///< the line without its CR LF (Line only)
  };

  /// Takes the next bytes of the stream; returns the lines they completed.
  std::vector<Piece> feed(std::string_view data);

  /// Bytes of the unfinished line held back so far.
  size_t pending() const { return tail_.size(); }

 private:
  std::string tail_;
  bool discarding_ = false;
};

}  // namespace kestrow::rmi::driver
