/*
 * Trims Unicode white space from both ends of valid UTF-8 text, renders received lines for logs,
 * and splits received bytes into CR LF lines. Trimming decodes one code point at a time, forward
 * from the start and backward from the end, and never re-checks the encoding, so its callers must
 * pass text already validated, as split_lines does before it splits.
 */
#include "rmi/driver/framing.h"

#include "base/io_error.h"

namespace kestrow::rmi::driver {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the code point that starts at `i` of valid UTF-8 text; `len` receives its byte length.
char32_t decode_at(std::string_view text, size_t i, size_t& len) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  // The lead byte gives the length and the mask keeps its payload bits: for U+00A0, encoded C2 A0,
  // n is 2, cp starts as 0xC2 & 0x1F = 0x02, then (0x02 << 6) | (0xA0 & 0x3F) = 0xA0.
  const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  char32_t cp = c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  len = n;
  return cp;
}

// The White_Space property of Unicode, which is what the controller's text is trimmed by.
bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len = 0;
    if (!is_unicode_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  // Going backward, each step finds the lead byte of the last code point; a space found moves the
  // end to that lead byte, so the end always stays on a code point boundary.
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    size_t len = 0;
    if (!is_unicode_space(decode_at(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ReceivedLines::text() const {
  if (lines_.empty()) return "<empty>";
  if (lines_.size() == 1) return lines_.front();
  std::string out = "[";
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i != 0) out += ", ";
    out += base::debug_quote(lines_[i]);
  }
  return out + "]";
}

std::string ReceivedLines::debug() const {
  if (lines_.empty()) return "None";
  if (lines_.size() == 1) return "Single(" + base::debug_quote(lines_.front()) + ")";
  return "Multiple(" + text() + ")";
}

base::Result<ReceivedLines, RmiError> split_lines(std::string_view bytes) {
  // Validation comes first, so every kept line is valid UTF-8 and can be trimmed later.
  if (auto fault = check_utf8(bytes)) return RmiError::invalid_utf8(std::move(*fault));
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = bytes.find("\r\n", start);
    // With no CR LF left, npos takes the rest; "a\r\n\r\nb" gives "a", "" and "b", and the empty
    // piece is dropped.
    const std::string_view piece = bytes.substr(start, end == std::string_view::npos ? end : end - start);
    if (!piece.empty()) lines.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return ReceivedLines(std::move(lines));
}

}  // namespace kestrow::rmi::driver
