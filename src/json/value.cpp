/*
 * Out-of-line members of Object and Value: appending to the ordered member list, first-match
 * lookup, and the numeric-kind test.
 */
#include "json/value.h"

namespace kestrow::json {

Object& Object::add(std::string_view key, Value value) {
  members_.push_back(Member{std::string(key), std::move(value)});
  return *this;
}

const Value* Object::find(std::string_view key) const {
  // Linear scan from the front, so a repeated key yields its earliest member.
  for (const Member& m : members_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

bool Value::is_number() const {
  switch (kind()) {
    case Kind::Int:
    case Kind::UInt:
    case Kind::Double:
    case Kind::Float:
      return true;
    default:
      return false;
  }
}

}  // namespace kestrow::json
