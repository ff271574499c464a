#pragma once
// What a JSON failure says and where in the text it happened.

#include <cstdint>
#include <string>

namespace kestrow::json {

/// A place in a JSON text: one-based line and byte column; line 0 means "no place".
struct Pos {
  uint32_t line = 0;
  uint32_t column = 0;
};

/// A failure of the reader, a decoder or a writer.
struct Error {
  std::string message;
  Pos pos{};

  /// The message, followed by " at line L column C" when the error has a place.
  std::string to_string() const;
};

}  // namespace kestrow::json
