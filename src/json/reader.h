#pragma once
// The JSON reader: one whole text into a value tree, with the reader's messages and places.

#include <optional>
#include <span>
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

}  // namespace kestrow::json
