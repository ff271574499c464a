#pragma once
// RMI line framing: every packet is one compact JSON text ended by CR LF, both ways. Request lines
// are written by rmi::encode_request (rmi/proto/envelope.h); this file reads the controller's side.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "rmi/errors.h"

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
    std::string_view bytes;  ///< the line without its CR LF (Line only); valid during the call
  };

  /// Takes the next bytes of the stream and calls `on_piece(const Piece&)` for each line they
  /// complete. A line that lies whole in `data` is handed out where it lies, without a copy.
  template <class OnPiece>
  void feed(std::string_view data, OnPiece&& on_piece);

  /// Bytes of the unfinished line held back so far.
  size_t pending() const { return tail_.size(); }

 private:
  std::string tail_;
  bool discarding_ = false;
};

template <class OnPiece>
void LineFramer::feed(std::string_view data, OnPiece&& on_piece) {
  size_t pos = 0;
  while (pos < data.size()) {
    const size_t lf = data.find('\n', pos);
    if (lf == std::string_view::npos) {
      if (discarding_) {
        tail_.assign(1, data.back());
      } else {
        tail_.append(data.substr(pos));
      }
      break;
    }
    // A line ends only at CR LF; the CR may have come with the previous read.
    const bool crlf = lf > pos ? data[lf - 1] == '\r' : (!tail_.empty() && tail_.back() == '\r');
    if (discarding_) {
      // While dropping, only the last byte is kept: it may be the CR of a CR LF split across
      // reads.
      pos = lf + 1;
      if (crlf) {
        discarding_ = false;
        tail_.clear();
      } else {
        tail_.assign(1, '\n');
      }
      continue;
    }
    const size_t start = pos;
    pos = lf + 1;
    if (!crlf) {
      tail_.append(data.substr(start, pos - start));  // a lone LF stays part of the line
      continue;
    }
    if (tail_.empty()) {
      on_piece(Piece{Piece::Kind::Line, data.substr(start, lf - 1 - start)});
    } else {
      tail_.append(data.substr(start, pos - start));
      on_piece(Piece{Piece::Kind::Line, std::string_view(tail_).substr(0, tail_.size() - 2)});
      tail_.clear();
    }
  }
  if (!discarding_ && tail_.size() > kMaxPending) {
    on_piece(Piece{Piece::Kind::Overlong, {}});
    // Keep the last byte: it may be the CR of the line end that the next read completes.
    const char last = tail_.back();
    tail_.assign(1, last);
    discarding_ = true;
  }
}

}  // namespace kestrow::rmi::driver
