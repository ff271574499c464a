#pragma once
// Python classes made from record descriptions (records/record.h), so that no record class is
// written by hand. Including this header is what makes bind::to_py / bind::from_py work for every
// described record and every enumeration with an EnumTable.
//
// A described record R becomes a bind::RecordClass named `R::kName`: one property per field that
// names a Python attribute (read-only when R sets kReadOnly), listed in kPropertyOrder when given,
// and a constructor taking kParams with the text signature generated from them.
//
// What a description cannot say goes in a specialisation of PyExtras<R>, any of:
//   static const char* const kDoc;                            // instead of the generated doc
//   static PyObject* create(PyTypeObject*, PyObject* args, PyObject* kwargs);  // constructor
//   static std::span<const bind::MethodSpec> methods();
//   static std::span<const PyType_Slot> slots();
// for instance, a record with one hand-made method:
//   // status_py.h (included wherever the class is made, as its module_items.cpp)
//   namespace kestrow::records::py {
//   template <>
//   struct PyExtras<stmo::proto::Status> {
//     static std::span<const bind::MethodSpec> methods();
//   };
//   }
//   // status_py.cpp
//   namespace kestrow::records::py {
//   namespace {
//   PyObject* is_ok(PyObject* self) { return bind::to_py(bind::value_of<stmo::proto::Status>(self).code == 0); }
//   const bind::MethodSpec kMethods[] = {bind::method_noargs<is_ok>("is_ok")};  // doc "is_ok($self)"
//   }  // namespace
//   std::span<const bind::MethodSpec> PyExtras<stmo::proto::Status>::methods() { return kMethods; }
//   }
// The specialisation must be seen before the class is first made, so declare it in a header that
// every file naming the class includes. A method with arguments describes them once with a
// bind::Signature (bind/args.h), which gives both the argument matching and the text signature;
// a body may take Shared<T>/Exclusive<T> instead of self and give a base::Result<PyRef, E>, and
// the binding layer then holds the borrow and raises E by its bind::ErrorFamily.
//
// A protocol adds what all of its records share (packet methods, __str__) by a constrained
// specialisation of LayerExtras<R> with the same members methods() and slots():
//   template <class R> requires IsMyPacket<R> struct records::py::LayerExtras<R> { ... };
// Its entries come before the record's own PyExtras ones.

#include <array>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bind/args.h"
#include "bind/enum.h"
#include "records/record.h"

namespace kestrow::records::py {

/// What one record's class has beyond its description (see above).
template <class R>
struct PyExtras {};

/// What all records of one protocol have beyond their descriptions (see above).
template <class R>
struct LayerExtras {};

namespace detail {

/// Appends the entries of `extra` to `out`.
template <class T>
void append(std::vector<T>& out, std::span<const T> extra) {
  out.insert(out.end(), extra.begin(), extra.end());
}

}  // namespace detail

/// R's constructor parameters (kParams) as a bind::Signature, which argument matching takes: the
/// generated constructor's and a hand-written one's (PyExtras<R>::create) alike. The class's text
/// signature comes from the same kParams (records::signature).
template <Constructible R>
constexpr auto constructor_signature() {
  return std::apply(
      [](const auto&... p) {
        return bind::Signature<sizeof...(p)>{
            R::kName,
            std::array<bind::ParamSpec, sizeof...(p)>{bind::ParamSpec{p.name, is_required(p) ? nullptr : shown_default(p)}...},
            bind::Receiver::None};
      },
      R::kParams);
}

template <Constructible R>
inline constexpr auto kConstructor = constructor_signature<R>();

template <Described R>
class RecordType {
 public:
  static const bind::ClassSpec& spec() {
    static const bind::ClassSpec spec = build();
    return spec;
  }

  /// The class's __doc__: PyExtras' kDoc, else the generated text signature (and R's kDoc prose).
  static const char* doc() {
    if constexpr (requires { PyExtras<R>::kDoc; }) {
      return PyExtras<R>::kDoc;
    } else if constexpr (Constructible<R>) {
      static const std::string text = [] {
        std::string t = signature<R>() + "\n--\n\n";
        if constexpr (requires { R::kDoc; }) t += R::kDoc;
        return t;
      }();
      return text.c_str();
    } else if constexpr (requires { R::kDoc; }) {
      return R::kDoc;
    } else {
      return nullptr;
    }
  }

 private:
  static constexpr std::size_t kFieldCount = field_count<R>();

  // ---- properties ----

  template <std::size_t I>
  static PyObject* get(PyObject* self) {
    return bind::to_py(bind::value_of<R>(self).*FieldAt<R, I>::kMember);
  }

  template <std::size_t I>
  static int set(PyObject* self, PyObject* value) {
    using F = FieldAt<R, I>;
    // Converted before the object is touched, so a refused value changes nothing.
    typename F::Type converted{};
    const char* name = std::get<I>(R::kFields).setter_name();
    if (!bind::extract(value, name, converted)) return -1;
    bind::Borrow borrow(bind::borrow_of<R>(self), true);
    if (!borrow.ok()) return -1;
    bind::value_of<R>(self).*F::kMember = std::move(converted);
    return 0;
  }

  template <std::size_t I>
  static void add_property(std::vector<bind::PropertySpec>& out) {
    const char* name = std::get<I>(R::kFields).prop;
    if (name == nullptr) return;
    if constexpr (ReadOnly<R>) {
      out.push_back(bind::property<get<I>>(name));
    } else {
      out.push_back(bind::property<get<I>, set<I>>(name));
    }
  }

  // The fields in the order their attributes are listed: kPropertyOrder when R gives one.
  static constexpr std::array<std::size_t, kFieldCount> property_order() {
    std::array<std::size_t, kFieldCount> order{};
    for (std::size_t i = 0; i < kFieldCount; ++i) order[i] = i;
    if constexpr (requires { R::kPropertyOrder; }) {
      static_assert(R::kPropertyOrder.size() == kFieldCount, "one entry per field");
      for (std::size_t i = 0; i < kFieldCount; ++i) order[i] = R::kPropertyOrder[i];
    }
    return order;
  }

  static const std::vector<bind::PropertySpec>& properties() {
    static const std::vector<bind::PropertySpec> props = [] {
      using Adder = void (*)(std::vector<bind::PropertySpec>&);
      constexpr auto kAdders = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Adder, kFieldCount>{&add_property<I>...};
      }(std::make_index_sequence<kFieldCount>{});
      std::vector<bind::PropertySpec> out;
      for (std::size_t i : property_order()) kAdders[i](out);
      return out;
    }();
    return props;
  }

  // ---- constructor ----

  static PyObject* create(PyTypeObject* tp, PyObject* args, PyObject* kwargs)
    requires Constructible<R>
  {
    using Params = std::remove_cvref_t<decltype(R::kParams)>;
    constexpr std::size_t kCount = std::tuple_size_v<Params>;
    R record{};
    if constexpr (kCount == 0) {
      PyObject* unused[1];
      if (!bind::match_tuple(R::kName, nullptr, 0, 0, args, kwargs, unused)) return nullptr;
    } else {
      bind::Args<kCount> a;
      if (!a.parse_tuple(kConstructor<R>, args, kwargs)) return nullptr;
      const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (a.get(I, record.*std::remove_cvref_t<std::tuple_element_t<I, Params>>::kMember) && ...);
      }(std::make_index_sequence<kCount>{});
      if (!ok) return nullptr;
    }
    if constexpr (requires(R& r) { R::after_new(r); }) R::after_new(record);
    return bind::wrap_as<R>(tp, std::move(record));
  }

  static newfunc constructor() {
    if constexpr (requires { &PyExtras<R>::create; }) {
      return &bind::new_<&PyExtras<R>::create>;
    } else if constexpr (Constructible<R>) {
      return &bind::new_<create>;
    } else {
      return nullptr;
    }
  }

  // ---- methods and slots: the protocol's first, then the record's own ----

  static const std::vector<bind::MethodSpec>& methods() {
    static const std::vector<bind::MethodSpec> out = [] {
      std::vector<bind::MethodSpec> m;
      if constexpr (requires { LayerExtras<R>::methods(); }) detail::append(m, LayerExtras<R>::methods());
      if constexpr (requires { PyExtras<R>::methods(); }) detail::append(m, PyExtras<R>::methods());
      return m;
    }();
    return out;
  }

  static const std::vector<PyType_Slot>& slots() {
    static const std::vector<PyType_Slot> out = [] {
      std::vector<PyType_Slot> s;
      if constexpr (requires { LayerExtras<R>::slots(); }) detail::append(s, LayerExtras<R>::slots());
      if constexpr (requires { PyExtras<R>::slots(); }) detail::append(s, PyExtras<R>::slots());
      return s;
    }();
    return out;
  }

  static bind::ClassSpec build() {
    if constexpr (Constructible<R>) static_assert(kConstructor<R>.ordered(), "required parameters come first");
    return bind::with_layout<R>({
        .name = R::kName,
        .doc = doc(),
        .tp_new = constructor(),
        .methods = methods(),
        .properties = properties(),
        .slots = slots(),
    });
  }
};

/// The members of enumeration E as the binding layer lists them.
template <Enumerated E>
constexpr auto enum_members() {
  constexpr std::size_t kCount = EnumTable<E>::kRows.size();
  std::array<bind::EnumMember, kCount> out{};
  for (std::size_t i = 0; i < kCount; ++i) {
    out[i] = bind::EnumMember{EnumTable<E>::kRows[i].name, static_cast<long long>(EnumTable<E>::kRows[i].code)};
  }
  return out;
}

}  // namespace kestrow::records::py

namespace kestrow::bind {

template <records::Described R>
struct ClassOf<R> {
  static const ClassSpec& spec() { return records::py::RecordType<R>::spec(); }
};

template <records::Enumerated E>
struct EnumOf<E> {
  static constexpr const char* kName = records::EnumTable<E>::kName;
  static constexpr const char* kDoc = [] {
    if constexpr (requires { records::EnumTable<E>::kDoc; }) {
      return records::EnumTable<E>::kDoc;
    } else {
      return static_cast<const char*>(nullptr);
    }
  }();
  static constexpr auto kMembers = records::py::enum_members<E>();
  static constexpr bool kStr = [] {
    if constexpr (requires { records::EnumTable<E>::kStr; }) {
      return records::EnumTable<E>::kStr;
    } else {
      return false;
    }
  }();
};

}  // namespace kestrow::bind
