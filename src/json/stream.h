#pragma once
// Typed decoding straight from the text, in document order (json::Cursor). A decoder over a tree
// (json/decode.h) sees nothing before the whole text has been read, so a syntax fault near the end
// wins over a wrong value near the start. Read here, the first fault met while reading is the one
// reported, at the place where the reading stopped:
//   a key given twice          "duplicate field `k`", when the second one has been read
//   a required key missing     "missing field `k`", at the brace that closes its object
//   an array too short         "invalid length n, expected …", at its closing bracket
//   an array too long          "trailing characters", at its first extra element
//   a value of the wrong kind  "invalid type: …", after a scalar, before an array or object
// Scalars are read whole and converted by Decode<T>, with the same texts as from a tree. The
// value under an unknown key is only passed over (Cursor::skip_value): nothing reads it, so only a
// fault of its syntax refuses it, not a number too large for any type or a lone surrogate escape.
// Its key is still read as a text, as every key must be to be compared. Nesting counts against
// the reader's recursion limit all the way down, skipped values included.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/decode.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"

namespace kestrow::json {

/// How a C++ type is read from a cursor. Covered: integers, bool, float, double, std::string (as
/// Decode<T> converts them), std::optional<T> (null is absent) and std::array<T, N> (exactly N
/// elements, "an array of length N"). Specialise it for a record with
/// `static base::Result<R, Error> from(Cursor&)`, usually a read_record over its fields.
template <class T>
struct Read;

/// Read<T>::from(c).
template <class T>
base::Result<T, Error> read(Cursor& c);

/// One field of record R read from a cursor: its key, whether it may be missing (a std::optional
/// member, then left as R{} has it), and how its value is read into R.
template <class R>
struct StreamField {
  std::string_view key;
  bool optional = false;
  base::VoidResult<Error> (*read)(Cursor&, R&) = nullptr;
};

/// The field under `key` read into the data member `Member` by Read of the member's type.
template <auto Member>
constexpr auto stream_field(std::string_view key);

/// A record named `name`, as decode_record takes it, in document order: an object (members in any
/// order, the values of unknown keys passed over, a repeated key refused before its value, then the
/// first absent required field in table order) or an array of the field values in table order
/// (short: "invalid length n, expected struct {name} with N elements", missing optional fields at
/// the end are absent; long: "trailing characters"). Any other value: "invalid type: …, expected
/// struct {name}".
template <class R>
base::Result<R, Error> read_record(Cursor& c, std::string_view name, std::span<const StreamField<R>> fields);

/// A T from the whole of `text`, which may hold only white space after it.
template <class T>
base::Result<T, Error> read_document(std::string_view text);

}  // namespace kestrow::json

#include "json/stream-inl.h"
