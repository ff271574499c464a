#pragma once
// The JSON reader: one whole text into a value tree, with the reader's messages and places.

#include <optional>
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
/// members whose values are all scalars, into member storage that the calling thread keeps and
/// reuses: a small reply costs no tree, no allocation and no freeing. The members read exactly
/// as parse() reads them, but without places (all zero), and stay valid until the thread's
/// next call. nullopt for any other text, valid or not. Either way, the text is read again with
/// parse() to word a fault: its own, or a decoder's refusal of the members.
std::optional<FlatObject> parse_flat_object(std::string_view text);

}  // namespace kestrow::json
