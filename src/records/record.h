#pragma once
// Records described once. A record is a plain struct that lists its fields, and, when Python may
// build it, its constructor parameters. Generic code folds over that one list: the Python class
// with its attributes, constructor and text signature (records/py/record_py.h), and, for records
// that name wire keys, their JSON members and text form (records/json_record.h). Nothing here
// knows a protocol, JSON or Python, so a binary packet is described the same way.
//
// ---- Declaring a record -------------------------------------------------------------------------
//
//   using records::Field;   // in the protocol's proto namespace
//   using records::Param;
//
//   struct WaitTime {
//     uint32_t sequence_id{};
//     float time{};
//     std::optional<uint8_t> group;
//     bool fast = false;
//
//     static constexpr const char* kName = "WaitTime";                  // the Python class name
//     static constexpr auto kFields = std::tuple{                       // in wire order
//         Field<&WaitTime::sequence_id>{"SequenceID"},                  // wire key only: no attribute
//         Field<&WaitTime::time>{"Time", "time"},                       // wire key, Python attribute
//         Field<&WaitTime::group>{"Group", "group"},
//         Field<&WaitTime::fast>{.prop = "fast"}};                      // attribute only (no wire key)
//     static constexpr auto kParams = std::tuple{                       // in signature order
//         Param<&WaitTime::time>{"time"},                               // required: no default
//         Param<&WaitTime::group>{"group"},                             // optional: "group=None"
//         Param<&WaitTime::fast>{"fast"}};                              // flag: "fast=False"
//   };
//
// gives the class WaitTime with attributes time, group and fast, the constructor
// WaitTime(time, group=None, fast=False) and that text signature, generated from kParams. A
// std::optional member or a bool may be left out by the caller, every other member is required;
// `Param<&R::x>{"x", Need::Optional, "0.0"}` makes any member optional (it keeps its C++ default) and
// shows "x=0.0". Required parameters come first (checked at compile time).
//
// A binary record (a UDP packet, say) gives its fields attribute names only:
//   Field<&Status::seq>{.prop = "seq"}
// and lays out its bytes in its own codec; nothing here reads or writes a wire.
//
// Optional static members of a record R:
//   kParams        the constructor's parameters; without it Python cannot construct R
//   kDoc           prose placed after the text signature in the class's __doc__
//   kReadOnly      true: its Python attributes cannot be written (a reply, a received packet)
//   kPropertyOrder std::array of field indices: the order Python lists the attributes in, when it
//                  is not the field order
//   after_new      static void(R&): adjusts a record right after the constructor filled it
//
// A field may also name the text its setter's errors use (`.setter = "on"`; by default they name
// the attribute being set), and a codec type as second template argument, which the JSON layer
// uses instead of the one the member's C++ type picks (`Field<&R::seq, SequenceId>{"SequenceID"}`).
//
// ---- Enumerations -------------------------------------------------------------------------------
//
// One table per enumeration gives its code, its Python member name and its wire text:
//
//   namespace kestrow::hmi::proto {
//   enum class TermType : uint8_t { FINE = 0, CNT = 1, CR = 2 };
//   }
//   namespace kestrow::records {        // a specialisation lives in the template's namespace
//   template <>
//   struct EnumTable<hmi::proto::TermType> {
//     using E = hmi::proto::TermType;
//     static constexpr const char* kName = "TermType";                  // the Python class
//     static constexpr const char* kDoc = nullptr;                      // optional
//     static constexpr std::array<EnumRow<E>, 3> kRows{{{E::FINE, "FINE"}, {E::CNT, "CNT"}, {E::CR, "CR"}}};
//   };
//   }
//
// A row's wire text defaults to its Python name: {SpeedType::TimeSec, "TimeSec", "Time"} gives
// another. `kWireAsCode = true` writes the code instead of the text. enum_text(v) and
// enum_from_text(text) read the table; records/py/record_py.h makes the Python class from it.
//
// ---- Python ---------------------------------------------------------------------------------------
//
// Including records/py/record_py.h makes every described record a Python class (bind::ClassOf)
// and every enumeration with a table a Python enumeration (bind::EnumOf); add them to a module
// with add_class_item<R> / add_enum_item<E> (module_items.h). What a description cannot say goes
// in records::py::PyExtras<R> (a hand-made constructor, methods, slots: see that header), and a
// protocol adds methods to all its records through records::py::LayerExtras. A read-only record
// (kReadOnly) is what a peer sends: Python reads its attributes, and writing one raises
// AttributeError; it usually has no kParams either, so Python cannot construct it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kestrow::records {

// ---- Fields and parameters ----------------------------------------------------------------------

/// The codec a field uses when it names none: the one its C++ type picks.
struct ByType;

/// One field of a record: its wire key (empty: none), its Python attribute (nullptr: none) and,
/// where setter errors must name it other than by its attribute, the name they use.
template <auto Member, class Codec = ByType>
struct Field;

template <class R, class T, T R::*M, class Codec>
struct Field<M, Codec> {
  using Record = R;
  using Type = T;
  using CodecType = Codec;
  static constexpr T R::*kMember = M;

  std::string_view key;
  const char* prop = nullptr;
  const char* setter = nullptr;

  /// The name a failed attribute write reports.
  constexpr const char* setter_name() const { return setter != nullptr ? setter : prop; }
};

/// Whether a constructor parameter must be given.
enum class Need : uint8_t {
  ByType,    ///< optional and flag members may be left out, every other member is required
  Required,
  Optional,  ///< left out: the member keeps its default
};

/// One constructor parameter: its Python name, the member it fills, whether it must be given and,
/// for an Optional member that is neither a std::optional nor a flag, the default the text
/// signature shows.
template <auto Member>
struct Param;

template <class R, class T, T R::*M>
struct Param<M> {
  using Record = R;
  using Type = T;
  static constexpr T R::*kMember = M;

  const char* name;
  Need need = Need::ByType;
  const char* shown_default = nullptr;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

/// Whether the caller must give this parameter.
template <class P>
constexpr bool is_required(const P& p) {
  if (p.need != Need::ByType) return p.need == Need::Required;
  using T = typename P::Type;
  return !kIsOptional<T> && !std::is_same_v<T, bool>;
}

/// The default a text signature shows for a parameter that may be left out.
template <class P>
constexpr const char* shown_default(const P& p) {
  if (p.shown_default != nullptr) return p.shown_default;
  if constexpr (std::is_same_v<typename P::Type, bool>) {
    return "False";
  } else {
    return "None";
  }
}

// ---- What a described record offers -------------------------------------------------------------

template <class R>
concept Described = requires {
  { R::kName } -> std::convertible_to<const char*>;
  R::kFields;
};

template <class R>
concept Constructible = Described<R> && requires { R::kParams; };

template <class R>
concept ReadOnly = Described<R> && requires { requires R::kReadOnly; };

template <class R>
using FieldsOf = std::remove_cvref_t<decltype(R::kFields)>;

template <class R, std::size_t I>
using FieldAt = std::remove_cvref_t<std::tuple_element_t<I, FieldsOf<R>>>;

template <class R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<FieldsOf<R>>;
}

/// Calls `f(field)` for each field of R, in field order.
template <Described R, class F>
constexpr void for_each_field(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, R::kFields);
}

/// The constructor's text signature: "Name(a, b, c=None, flag=False)".
template <Constructible R>
std::string signature() {
  std::string text = R::kName;
  text += '(';
  bool first = true;
  std::apply(
      [&](const auto&... p) {
        [[maybe_unused]] auto add = [&](const auto& param) {
          if (!first) text += ", ";
          first = false;
          text += param.name;
          if (!is_required(param)) {
            text += '=';
            text += shown_default(param);
          }
        };
        (add(p), ...);
      },
      R::kParams);
  text += ')';
  return text;
}

// ---- Enumerations -------------------------------------------------------------------------------

/// One member of an enumeration: its code, its Python name and its wire text (empty: the name).
template <class E>
struct EnumRow {
  E code;
  const char* name;
  std::string_view text = {};

  constexpr std::string_view wire() const { return text.empty() ? std::string_view(name) : text; }
};

/// Specialise per enumeration E (see the guide above): kName, kRows, optionally kDoc, kStr (str()
/// gives the member name) and kWireAsCode.
template <class E>
struct EnumTable;

template <class E>
concept Enumerated = std::is_enum_v<E> && requires {
  { EnumTable<E>::kName } -> std::convertible_to<const char*>;
  EnumTable<E>::kRows;
};

/// The row of `v`, or nullptr for a code no row has.
template <Enumerated E>
constexpr const EnumRow<E>* enum_row(E v) {
  for (const EnumRow<E>& row : EnumTable<E>::kRows) {
    if (row.code == v) return &row;
  }
  return nullptr;
}

/// The wire text of `v` ("?" for a code no row has).
template <Enumerated E>
constexpr std::string_view enum_text(E v) {
  const EnumRow<E>* row = enum_row(v);
  return row == nullptr ? std::string_view("?") : row->wire();
}

/// The member whose wire text is `text`.
template <Enumerated E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  for (const EnumRow<E>& row : EnumTable<E>::kRows) {
    if (row.wire() == text) return row.code;
  }
  return std::nullopt;
}

}  // namespace kestrow::records
