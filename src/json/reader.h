#pragma once
// The JSON reader: one whole text into a value tree, with the reader's messages and places.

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

}  // namespace kestrow::json
