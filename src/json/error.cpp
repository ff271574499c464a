/*
 * Renders an error as its message, plus line and column when it has a place.
 */
#include "json/error.h"

namespace kestrow::json {

std::string Error::to_string() const {
  // Line zero means no place, so only the message is returned.
  if (pos.line == 0) return message;
  return message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

}  // namespace kestrow::json
