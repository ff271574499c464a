#include "json/reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "json/decode.h"
#include "json/plain.h"

namespace kestrow::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Recursive descent over the text. Places follow one rule throughout: an error about what was
// just read points at its last byte (`here`), an error about the next byte points at that byte
// (`ahead`), so "trailing characters" names the first stray character. A Cursor takes the same
// steps one at a time.
class Parser {
 public:
  using Step = Cursor::Step;

  explicit Parser(std::string_view text) : s_(text) {}

  bool parse_document(Value& out) { return parse_value(out) && finish(); }

  // One object of scalar members with plain keys and strings, read into `slots` (its first
  // `count`) as parse_document reads it, without places; false for anything else, valid or not.
  bool parse_flat_document(std::span<FlatMember> slots, std::size_t& count) {
    keep_places_ = false;
    count = 0;
    if (!skip_ws() || s_[i_] != '{') return false;
    ++i_;
    for (bool first = true;; first = false) {
      if (!skip_ws()) return false;
      if (first && s_[i_] == '}') break;
      if (!first) {
        if (s_[i_] == '}') break;
        if (s_[i_] != ',') return false;
        ++i_;
        if (!skip_ws()) return false;
      }
      if (s_[i_] != '"' || count == slots.size()) return false;
      ++i_;
      FlatMember& m = slots[count++];
      if (!plain_string(m.key) || !skip_ws() || s_[i_] != ':') return false;
      ++i_;
      if (!skip_ws() || s_[i_] == '{' || s_[i_] == '[') return false;
      if (s_[i_] == '"') {
        ++i_;
        std::string_view text;
        if (!plain_string(text)) return false;
        m.value.assign_string().assign(text);
      } else if (!parse_value(m.value)) {
        return false;
      }
    }
    ++i_;
    return !skip_ws();
  }

  Error take_error() { return std::move(error_); }

 private:
  friend class json::Cursor;

  bool at_end() const { return i_ >= s_.size(); }

  // Skips white space; false when the text ends.
  bool skip_ws() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
      ++i_;
    }
    return false;
  }

  // Line and column of byte offset i (the column counts the bytes before i on its line). Places
  // are asked for in text order, so the line count moves forward only and a long one-line reply
  // is scanned once.
  Pos pos_at(std::size_t i) {
    if (!keep_places_) return Pos{};
    if (i < line_start_) {
      line_ = 1;
      line_start_ = 0;
      next_newline_ = kUnknown;
    }
    for (;;) {
      if (next_newline_ == kUnknown) {
        const void* newline = std::memchr(s_.data() + line_start_, '\n', s_.size() - line_start_);
        next_newline_ = newline == nullptr ? s_.size()
                                           : static_cast<std::size_t>(static_cast<const char*>(newline) - s_.data());
      }
      if (i <= next_newline_) break;
      ++line_;
      line_start_ = next_newline_ + 1;
      next_newline_ = kUnknown;
    }
    return Pos{line_, static_cast<uint32_t>(i - line_start_)};
  }
  Pos here() { return pos_at(i_); }
  Pos ahead() { return pos_at(std::min(i_ + 1, s_.size())); }
  bool fail_here(const char* message) {
    error_ = Error{message, here()};
    return false;
  }
  bool fail_ahead(const char* message) {
    error_ = Error{message, ahead()};
    return false;
  }
  Step stop(const char* message) {
    fail_ahead(message);
    return Step::Failed;
  }

  bool parse_value(Value& out) {
    if (!skip_ws()) return fail_ahead("EOF while parsing a value");
    bool ok = false;
    switch (s_[i_]) {
      case 'n':
        ok = literal("null");
        out.assign_null();
        break;
      case 't':
        ok = literal("true");
        out.assign(true);
        break;
      case 'f':
        ok = literal("false");
        out.assign(false);
        break;
      case '"':
        ++i_;
        ok = parse_string(out.assign_string());
        break;
      case '[':
      case '{': {
        const bool array = s_[i_] == '[';
        if (!open()) return false;
        ok = array ? parse_array(out) : parse_object(out);
        ++remaining_depth_;
        break;
      }
      default:
        if (s_[i_] == '-' || is_digit(s_[i_])) {
          ok = parse_number(out);
        } else {
          return fail_ahead("expected value");
        }
    }
    if (!ok) return false;
    out.set_pos(here());
    return true;
  }

  // A value that nothing will read: checked for its syntax and nesting only, as the grammar has
  // it. A number out of range or a surrogate escape without its pair is left standing here, since
  // neither is a fault until a value is taken from it.
  bool skip_value() {
    if (!skip_ws()) return fail_ahead("EOF while parsing a value");
    switch (s_[i_]) {
      case 'n': return literal("null");
      case 't': return literal("true");
      case 'f': return literal("false");
      case '"':
        ++i_;
        return skip_string();
      case '[':
      case '{': {
        const bool array = s_[i_] == '[';
        if (!open()) return false;
        const bool ok = array ? skip_elements() : skip_members();
        ++remaining_depth_;
        return ok;
      }
      default:
        if (s_[i_] == '-' || is_digit(s_[i_])) {
          bool is_float = false;
          return scan_number(is_float);
        }
        return fail_ahead("expected value");
    }
  }

  bool skip_elements() {
    for (bool first = true;; first = false) {
      const Step step = next_element(first);
      if (step == Step::Failed) return false;
      if (step == Step::End) break;
      if (!skip_value()) return false;
    }
    ++i_;
    return true;
  }

  bool skip_members() {
    for (bool first = true;; first = false) {
      const Step step = next_member(first);
      if (step == Step::Failed) return false;
      if (step == Step::End) break;
      if (!skip_string() || !colon() || !skip_value()) return false;
    }
    ++i_;
    return true;
  }

  bool literal(std::string_view word) {
    ++i_;
    for (char expected : word.substr(1)) {
      if (at_end()) return fail_here("EOF while parsing a value");
      if (s_[i_++] != expected) return fail_here("expected ident");
    }
    return true;
  }

  // At an opening bracket: one level deeper, and past the bracket.
  bool open() {
    if (--remaining_depth_ == 0) return fail_ahead("recursion limit exceeded");
    ++i_;
    return true;
  }

  // At the closing bracket where next_element or next_member ended: past it, one level up.
  void close() {
    ++i_;
    ++remaining_depth_;
  }

  // Before an array's next element: Item with the cursor at its first byte, End at the closing
  // bracket.
  Step next_element(bool first) {
    if (!skip_ws()) return stop("EOF while parsing a list");
    if (s_[i_] == ']') return Step::End;
    if (!first) {
      if (s_[i_] != ',') return stop("expected `,` or `]`");
      ++i_;
      if (!skip_ws()) return stop("EOF while parsing a value");
      if (s_[i_] == ']') return stop("trailing comma");
    }
    return Step::Item;
  }

  // Before an object's next member: Item with the cursor past the opening quote of its key, End
  // at the closing brace.
  Step next_member(bool first) {
    if (!skip_ws()) return stop("EOF while parsing an object");
    if (s_[i_] == '}') return Step::End;
    if (!first) {
      if (s_[i_] != ',') return stop("expected `,` or `}`");
      ++i_;
      if (!skip_ws()) return stop("EOF while parsing a value");
      if (s_[i_] == '}') return stop("trailing comma");
    }
    if (s_[i_] != '"') return stop("key must be a string");
    ++i_;
    return Step::Item;
  }

  bool colon() {
    if (!skip_ws()) return fail_ahead("EOF while parsing an object");
    if (s_[i_] != ':') return fail_ahead("expected `:`");
    ++i_;
    return true;
  }

  bool finish() { return !skip_ws() || fail_ahead("trailing characters"); }

  bool parse_array(Value& out) {
    Array items;
    for (bool first = true;; first = false) {
      const Step step = next_element(first);
      if (step == Step::Failed) return false;
      if (step == Step::End) break;
      items.emplace_back();
      if (!parse_value(items.back())) return false;
    }
    ++i_;
    out = Value(std::move(items));
    return true;
  }

  // An object's members are gathered on a stack the thread keeps (nested objects above their
  // parent's pending members) and moved into the object at its close, so that an object costs
  // one allocation of its final size rather than one per doubling of its member list.
  bool parse_object(Value& out) {
    thread_local std::vector<Member> pending;
    const std::size_t base = pending.size();
    const bool ok = parse_members(pending);
    if (ok) {
      Object object;
      object.members().reserve(pending.size() - base);
      std::move(pending.begin() + static_cast<std::ptrdiff_t>(base), pending.end(),
                std::back_inserter(object.members()));
      out = Value(std::move(object));
    }
    pending.resize(base);
    return ok;
  }

  bool parse_members(std::vector<Member>& pending) {
    for (bool first = true;; first = false) {
      const Step step = next_member(first);
      if (step == Step::Failed) return false;
      if (step == Step::End) break;
      // Filled in place; the caller drops it again when the object fails.
      const std::size_t at = pending.size();
      pending.emplace_back();
      if (!parse_string(pending[at].key)) return false;
      pending[at].key_pos = here();
      if (!colon()) return false;
      // An object or array pushes members of its own, which may move `pending`: it is built
      // aside. A scalar is read straight into its place.
      if (skip_ws() && (s_[i_] == '{' || s_[i_] == '[')) {
        Value nested;
        if (!parse_value(nested)) return false;
        pending[at].value = std::move(nested);
      } else if (!parse_value(pending[at].value)) {
        return false;
      }
    }
    ++i_;
    return true;
  }

  // After the opening quote: a string without escapes, viewed where it lies; consumes the
  // closing quote. False for a string with an escape or a control character, or no end.
  bool plain_string(std::string_view& out) {
    const std::size_t end = i_ + plain_prefix(s_.substr(i_));
    if (end == s_.size() || s_[end] != '"') return false;
    out = s_.substr(i_, end - i_);
    i_ = end + 1;
    return true;
  }

  // After the opening quote; consumes the closing one.
  bool parse_string(std::string& out) {
    for (;;) {
      std::size_t run = i_;
      run += plain_prefix(s_.substr(run));
      out.append(s_.substr(i_, run - i_));
      i_ = run;
      if (at_end()) return fail_here("EOF while parsing a string");
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (!parse_escape(out)) return false;
    }
  }

  // After the opening quote; consumes the closing one. Only the syntax is checked: any four hex
  // digits make a \u escape.
  bool skip_string() {
    for (;;) {
      i_ += plain_prefix(s_.substr(i_));
      if (at_end()) return fail_here("EOF while parsing a string");
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (at_end()) return fail_here("EOF while parsing a string");
      switch (s_[i_++]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          break;
        }
        default: return fail_here("invalid escape");
      }
    }
  }

  bool parse_escape(std::string& out) {
    if (at_end()) return fail_here("EOF while parsing a string");
    switch (s_[i_++]) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail_here("invalid escape");
    }
    uint32_t cp = 0;
    if (!hex4(cp)) return false;
    // Text must stay valid UTF-8 all the way to Python, so a surrogate escape is taken only as
    // a complete pair; a lone one is refused rather than turned into bytes no str can hold.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      for (char expected : {'\\', 'u'}) {
        if (at_end()) return fail_here("EOF while parsing a string");
        if (s_[i_++] != expected) return fail_here("unexpected end of hex escape");
      }
      uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  bool hex4(uint32_t& out) {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return fail_here("EOF while parsing a string");
    }
    out = 0;
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(s_[i_++]);
      valid = valid && h >= 0;
      out = out * 16 + static_cast<uint32_t>(std::max(h, 0));
    }
    return valid || fail_here("invalid escape");
  }

  // At a number's first byte: past it when its syntax holds. `is_float`: it has a fraction or
  // an exponent.
  bool scan_number(bool& is_float) {
    if (s_[i_] == '-') ++i_;
    if (at_end()) return fail_here("EOF while parsing a value");
    const char lead = s_[i_++];
    if (lead == '0') {
      if (!at_end() && is_digit(s_[i_])) return fail_ahead("invalid number");
    } else if (is_digit(lead)) {
      while (!at_end() && is_digit(s_[i_])) ++i_;
    } else {
      return fail_here("invalid number");
    }
    if (!at_end() && s_[i_] == '.') {
      ++i_;
      if (at_end()) return fail_ahead("EOF while parsing a value");
      if (!is_digit(s_[i_])) return fail_ahead("invalid number");
      while (!at_end() && is_digit(s_[i_])) ++i_;
      is_float = true;
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (at_end()) return fail_here("EOF while parsing a value");
      if (!is_digit(s_[i_++])) return fail_here("invalid number");
      while (!at_end() && is_digit(s_[i_])) ++i_;
      is_float = true;
    }
    return true;
  }

  bool parse_number(Value& out) {
    const std::size_t start = i_;
    const bool negative = s_[i_] == '-';
    bool is_float = false;
    if (!scan_number(is_float)) return false;
    const std::string_view text = s_.substr(start, i_ - start);
    if (!is_float) {
      const std::string_view digits = text.substr(negative ? 1 : 0);
      uint64_t magnitude = 0;
      const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      if (res.ec == std::errc{}) {
        constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
        if (!negative) {
          out.assign(magnitude);
          return true;
        }
        // "-0" is a float, so it keeps its sign; integers past the int64 range fall through
        // to a double like any integer past 64 bits.
        if (magnitude == 0) {
          out.assign(-0.0);
          return true;
        }
        if (magnitude <= kMinMagnitude) {
          out.assign(magnitude == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                                : -static_cast<int64_t>(magnitude));
          return true;
        }
      }
    }
    double d = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), d);
    if (res.ec == std::errc::result_out_of_range) {
      if (overflows(text)) return fail_here("number out of range");
      d = negative ? -0.0 : 0.0;
    }
    out.assign(d);
    return true;
  }

  // For a number that from_chars could not hold: true when it is too large, false when it is
  // too small (which reads as zero).
  static bool overflows(std::string_view text) {
    long magnitude = 0;  // decimal exponent of the first significant digit, plus one
    bool seen_nonzero = false;
    bool after_point = false;
    std::size_t k = text.front() == '-' ? 1 : 0;
    for (; k < text.size() && text[k] != 'e' && text[k] != 'E'; ++k) {
      if (text[k] == '.') {
        after_point = true;
      } else if (seen_nonzero) {
        if (!after_point) ++magnitude;
      } else if (text[k] != '0') {
        seen_nonzero = true;
        if (!after_point) ++magnitude;
      } else if (after_point) {
        --magnitude;
      }
    }
    long exponent = 0;
    if (k < text.size()) {
      ++k;
      const bool neg_exp = text[k] == '-';
      if (text[k] == '+' || text[k] == '-') ++k;
      for (; k < text.size(); ++k) exponent = std::min(exponent * 10 + (text[k] - '0'), 100000L);
      if (neg_exp) exponent = -exponent;
    }
    return magnitude + exponent > 0;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  // The line of the last place asked for: its number, where it starts, and where it ends (the
  // offset of its newline, or the text's size) once looked for.
  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  std::size_t next_newline_ = kUnknown;
  int remaining_depth_ = kRecursionLimit;
  bool keep_places_ = true;  // places are worked out (parse_flat_document has no use for them)
  Error error_;
};

}  // namespace

// A class of the cursor's own, so that Parser keeps its internal linkage and the compiler its
// freedom to inline the whole-text reader.
struct Cursor::Impl : Parser {
  using Parser::Parser;
};

base::Result<Value, Error> parse(std::string_view text) {
  Parser parser(text);
  Value out;
  if (!parser.parse_document(out)) return parser.take_error();
  return out;
}

std::optional<std::span<const FlatMember>> read_flat_object(std::string_view text) {
  // Kept, values and all, for the thread's next call.
  thread_local std::array<FlatMember, kMaxFields> members;
  Parser parser(text);
  std::size_t count = 0;
  if (!parser.parse_flat_document(members, count)) return std::nullopt;
  return std::span<const FlatMember>(members.data(), count);
}

Cursor::Cursor(std::string_view text) : parser_(std::make_unique<Impl>(text)) {}
Cursor::~Cursor() = default;

int Cursor::peek() { return parser_->skip_ws() ? static_cast<unsigned char>(parser_->s_[parser_->i_]) : -1; }
Pos Cursor::here() { return parser_->here(); }
Pos Cursor::ahead() { return parser_->ahead(); }
bool Cursor::read_value(Value& out) { return parser_->parse_value(out); }
bool Cursor::skip_value() { return parser_->skip_value(); }
bool Cursor::open() { return parser_->open(); }
Cursor::Step Cursor::next_element(bool first) { return parser_->next_element(first); }

Cursor::Step Cursor::next_key(bool first, std::string& key) {
  const Step step = parser_->next_member(first);
  if (step != Step::Item) return step;
  key.clear();
  return parser_->parse_string(key) ? Step::Item : Step::Failed;
}

bool Cursor::colon() { return parser_->colon(); }
void Cursor::close() { parser_->close(); }
bool Cursor::finish() { return parser_->finish(); }
Error Cursor::take_error() { return parser_->take_error(); }

}  // namespace kestrow::json
