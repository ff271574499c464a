#pragma once
// Template definitions of json/stream.h; include that header, not this one.

#include <cassert>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace kestrow::json {
namespace detail {

/// The value found where a scalar or a record is expected: a scalar read whole, an array or
/// object only seen, as an empty one placed before its bracket (all a refusal names of it).
base::Result<Value, Error> found_value(Cursor& c);

/// "an array of length {n}".
std::string array_of_length(std::size_t n);

/// The elements of the array whose bracket is next: `element(i)` reads the i-th of at most `n`.
/// At the closing bracket after fewer, `too_short(count, place of the bracket)` decides; an
/// element after the n-th is "trailing characters".
template <class Element, class TooShort>
base::VoidResult<Error> read_elements(Cursor& c, std::size_t n, Element element, TooShort too_short) {
  if (!c.open()) return c.take_error();
  for (std::size_t i = 0;; ++i) {
    const Cursor::Step step = c.next_element(i == 0);
    if (step == Cursor::Step::Failed) return c.take_error();
    if (step == Cursor::Step::End) {
      c.close();
      return i < n ? too_short(i, c.here()) : base::VoidResult<Error>{};
    }
    if (i == n) return Error{"trailing characters", c.ahead()};
    if (auto r = element(i); !r) return std::move(r).error();
  }
}

template <class R>
base::Result<R, Error> read_members(Cursor& c, std::span<const StreamField<R>> fields) {
  assert(fields.size() <= kMaxFields);
  if (!c.open()) return c.take_error();
  R record{};
  uint64_t seen = 0;
  std::string key;
  for (bool first = true;; first = false) {
    const Cursor::Step step = c.next_key(first, key);
    if (step == Cursor::Step::Failed) return c.take_error();
    if (step == Cursor::Step::End) break;
    std::size_t i = 0;
    while (i < fields.size() && fields[i].key != key) ++i;
    if (i < fields.size()) {
      const uint64_t bit = uint64_t{1} << i;
      if (seen & bit) {
        // Refused at the key, before its colon: the place is past the white space after the key.
        c.peek();
        return duplicate_field(key, c.here());
      }
      seen |= bit;
    }
    if (!c.colon()) return c.take_error();
    if (i == fields.size()) {
      if (!c.skip_value()) return c.take_error();
    } else if (auto r = fields[i].read(c, record); !r) {
      return std::move(r).error();
    }
  }
  c.close();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!(seen & (uint64_t{1} << i)) && !fields[i].optional) return missing_field(fields[i].key, c.here());
  }
  return record;
}

}  // namespace detail

template <class T>
  requires(std::is_arithmetic_v<T> || std::is_same_v<T, std::string>)
struct Read<T> {
  static base::Result<T, Error> from(Cursor& c) {
    auto found = detail::found_value(c);
    if (!found) return std::move(found).error();
    return Decode<T>::from(found.value());
  }
};

template <class T>
struct Read<std::optional<T>> {
  static base::Result<std::optional<T>, Error> from(Cursor& c) {
    if (c.peek() == 'n') {
      Value null;
      if (!c.read_value(null)) return c.take_error();  // "nul", "nulx"
      return std::optional<T>{};
    }
    auto r = read<T>(c);
    if (!r) return std::move(r).error();
    return std::optional<T>(std::move(r).value());
  }
};

template <class T, std::size_t N>
struct Read<std::array<T, N>> {
  static base::Result<std::array<T, N>, Error> from(Cursor& c) {
    if (c.peek() != '[') {
      auto found = detail::found_value(c);
      if (!found) return std::move(found).error();
      return invalid_type(found.value(), detail::array_of_length(N));
    }
    std::array<T, N> out{};
    auto read_all = detail::read_elements(
        c, N,
        [&](std::size_t i) -> base::VoidResult<Error> {
          auto e = read<T>(c);
          if (!e) return std::move(e).error();
          out[i] = std::move(e).value();
          return {};
        },
        [](std::size_t count, Pos end) -> base::VoidResult<Error> {
          return invalid_length(count, detail::array_of_length(N), end);
        });
    if (!read_all) return std::move(read_all).error();
    return out;
  }
};

template <class T>
base::Result<T, Error> read(Cursor& c) {
  return Read<T>::from(c);
}

template <auto Member>
constexpr auto stream_field(std::string_view key) {
  using R = typename detail::MemberOf<decltype(Member)>::Record;
  using T = typename detail::MemberOf<decltype(Member)>::Type;
  return StreamField<R>{key, detail::kIsOptional<T>, [](Cursor& c, R& record) -> base::VoidResult<Error> {
                          auto r = read<T>(c);
                          if (!r) return std::move(r).error();
                          record.*Member = std::move(r).value();
                          return {};
                        }};
}

template <class R>
base::Result<R, Error> read_record(Cursor& c, std::string_view name, std::span<const StreamField<R>> fields) {
  const int next = c.peek();
  if (next == '{') return detail::read_members<R>(c, fields);
  if (next == '[') {
    R record{};
    auto read_all = detail::read_elements(
        c, fields.size(), [&](std::size_t i) { return fields[i].read(c, record); },
        [&](std::size_t count, Pos end) -> base::VoidResult<Error> {
          // Counted by field, as decode_elements counts: the first required field not reached.
          for (std::size_t i = count; i < fields.size(); ++i) {
            if (!fields[i].optional) return invalid_length(i, detail::struct_with(name, fields.size()), end);
          }
          return {};
        });
    if (!read_all) return std::move(read_all).error();
    return record;
  }
  auto found = detail::found_value(c);
  if (!found) return std::move(found).error();
  return invalid_type(found.value(), detail::struct_named(name));
}

template <class T>
base::Result<T, Error> read_document(std::string_view text) {
  Cursor c(text);
  auto r = read<T>(c);
  if (r && !c.finish()) return c.take_error();
  return r;
}

}  // namespace kestrow::json
