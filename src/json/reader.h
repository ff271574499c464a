#pragma once
// The JSON reader: one whole text into a value tree, or read step by step (Cursor), with the
// reader's messages and places.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/error.h"
#include "json/value.h"

namespace kestrow::json {

/// Arrays and objects nested this deep are refused with "recursion limit exceeded".
inline constexpr int kRecursionLimit = 128;

/// Reads `text` (valid UTF-8) as one JSON value with only white space around it. Numbers with a
/// fraction or exponent, and integers too large for 64 bits, become Double ("-0" too); other
/// integers UInt when non-negative, else Int. Repeated keys are kept in text order.
base::Result<Value, Error> parse(std::string_view text);

/// Reads `text` as parse() would when it is one object of at most kMaxFields (json/decode.h)
/// members whose values are all scalars, and whose keys and strings hold no escape: a small
/// reply costs no tree, no allocation and no freeing. The members' values are kept by the
/// calling thread until its next call, their keys view into `text`; no places are worked out.
/// nullopt for any other text, valid or not: it is read with parse(), which also words the
/// fault when a decoder refuses the members.
std::optional<std::span<const FlatMember>> read_flat_object(std::string_view text);

/// One text read step by step in document order, with parse()'s scanning, messages and places,
/// for decoders that must refuse a text at its first fault in reading order (json/stream.h):
/// parse() reads the whole text first, so a syntax fault near its end wins over a wrong value
/// near its start. A step that fails keeps its error for take_error(); the cursor is then spent.
class Cursor {
 public:
  /// Where a step through an open array or object stands.
  enum class Step : uint8_t {
    Item,    ///< an element or member follows
    End,     ///< the closing bracket is next (left for close())
    Failed,  ///< a syntax fault (take_error)
  };

  explicit Cursor(std::string_view text);
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  /// Skips white space and gives the next byte, or -1 at the end of the text.
  int peek();
  /// The place of the last byte read, and of the byte after it.
  Pos here();
  Pos ahead();

  /// Reads the next value, of any kind, as parse() reads it (nesting counted, places kept).
  bool read_value(Value& out);
  /// Passes over the next value, checking only its syntax and nesting: the numbers and escapes
  /// that parse() refuses for what they would hold (1e400, a lone surrogate) are let through.
  bool skip_value();
  /// Enters the array or object whose bracket is next (see peek()): one level deeper, refused
  /// with "recursion limit exceeded" past kRecursionLimit.
  bool open();
  /// Before the next element of an open array (`first`: none read yet): Item with the
  /// cursor at it, End at the closing bracket, Failed on a fault of the list's syntax.
  Step next_element(bool first);
  /// Before the next member of an open object: Item with its key read into `key`, End at the
  /// closing brace, Failed as next_element.
  Step next_key(bool first, std::string& key);
  /// The colon between a key and its value.
  bool colon();
  /// Leaves the open array or object at its closing bracket (after Step::End).
  void close();
  /// After the document: nothing but white space may follow ("trailing characters").
  bool finish();

  Error take_error();

 private:
  struct Impl;
  std::unique_ptr<Impl> parser_;
};

}  // namespace kestrow::json
