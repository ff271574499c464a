#include "json/stream.h"

namespace kestrow::json::detail {

base::Result<Value, Error> found_value(Cursor& c) {
  Value found;
  const int next = c.peek();
  if (next == '[' || next == '{') {
    // Looked at, not read: a decoder that reads as it goes refuses it at its opening bracket,
    // whatever follows inside.
    found = next == '[' ? Value(Array{}) : Value(Object{});
    found.set_pos(c.here());
  } else if (!c.read_value(found)) {
    return c.take_error();
  }
  return found;
}

std::string array_of_length(std::size_t n) { return "an array of length " + std::to_string(n); }

}  // namespace kestrow::json::detail
