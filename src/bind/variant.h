#pragma once
// Tagged variants: a base class without constructor holding a std::variant, and one variant class
// per alternative (a subclass, reached as a class attribute of the base) that takes its payload as
// `_0` and behaves as a one-element tuple.
#include <array>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "bind/args.h"

namespace kestrow::bind {

/// Specialise per std::variant V:
///   static constexpr const char* kName = "Command";
///   static constexpr std::array<const char*, 21> kAlternatives{...};   // in variant order
///   static std::span<const MethodSpec> methods();                       // optional, on the base
///   static std::span<const PropertySpec> properties();                  // optional, on the base
template <class V>
struct VariantOf;

template <class V>
concept VariantClass = requires { VariantOf<V>::kAlternatives; };

/// IndexError text of every variant object indexed at anything but 0.
inline constexpr const char* kTupleIndex = "tuple index out of range";

template <VariantClass V>
class VariantType {
 public:
  static constexpr size_t kCount = std::variant_size_v<V>;
  static_assert(VariantOf<V>::kAlternatives.size() == kCount, "one name per alternative");

  static const ClassSpec& spec() { return base_spec(); }
  static const ClassSpec& alternative_spec(size_t i) { return alt_specs()[i]; }

  /// A new object of the variant class that matches the alternative `value` holds.
  static PyObject* wrap(V value) {
    if (type(base_spec()) == nullptr) return nullptr;
    PyTypeObject* tp = type(alt_specs()[value.index()]);
    return wrap_as<V>(tp, std::move(value));
  }

 private:
  template <size_t I>
  using Alt = std::variant_alternative_t<I, V>;

  template <size_t I>
  static PyObject* get0(PyObject* self) {
    return Convert<Alt<I>>::to(std::get<I>(value_of<V>(self)));
  }

  template <size_t I>
  static PyObject* create(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
    Args<1> a;
    if (!a.parse_tuple(AltParts<I>::kNew, args, kwargs)) return nullptr;
    Alt<I> payload{};
    if (!a.get(0, payload)) return nullptr;
    return wrap_as<V>(tp, V(std::in_place_index<I>, std::move(payload)));
  }

  template <size_t I>
  static PyObject* subscript(PyObject* self, PyObject* idx) {
    unsigned long long i = 0;
    if (!extract(idx, "idx", i)) return nullptr;
    if (i != 0) return raise(PyExc_IndexError, kTupleIndex);
    return get0<I>(self);
  }

  static Py_ssize_t length(PyObject*) { return 1; }

  // Iteration and unpacking go through the sequence protocol, which stops at the IndexError.
  template <size_t I>
  static PyObject* item(PyObject* self, Py_ssize_t i) {
    if (i != 0) return raise(PyExc_IndexError, kTupleIndex);
    return get0<I>(self);
  }

  static PyObject* match_args(PyTypeObject*) { return Py_BuildValue("(s)", "_0"); }

  template <size_t I>
  static PyObject* alt_type(PyTypeObject*) {
    PyTypeObject* tp = type(alt_specs()[I]);
    return tp == nullptr ? nullptr : Py_NewRef(reinterpret_cast<PyObject*>(tp));
  }

  template <size_t I>
  struct AltParts {
    // The constructor: the payload, as `_0`.
    static constexpr Signature<1> kNew{VariantOf<V>::kAlternatives[I], {{{"_0"}}}, Receiver::None};
    // Function-local statics: the specs that point at these texts are built on first use, so
    // the order of static initialisation never matters.
    static const char* qualname() {
      static const std::string text = std::string(VariantOf<V>::kName) + "." + VariantOf<V>::kAlternatives[I];
      return text.c_str();
    }
    static inline const PropertySpec props[] = {property<get0<I>>("_0")};
    static inline const ClassAttrSpec attrs[] = {{"__match_args__", &match_args}};
    static PyObject* subscript_guarded(PyObject* s, PyObject* i) {
      return guarded<PyObject*>(nullptr, [&] { return subscript<I>(s, i); });
    }
    static PyObject* item_guarded(PyObject* s, Py_ssize_t i) {
      return guarded<PyObject*>(nullptr, [&] { return item<I>(s, i); });
    }
    static inline const PyType_Slot slots[] = {
        slot(Py_mp_subscript, &subscript_guarded),
        slot(Py_sq_item, &item_guarded),
        // len() through the mapping slot: with no sequence length, reversed() refuses the object
        // ("... is not a sequence") instead of walking a one-element tuple backwards.
        slot(Py_mp_length, &length),
    };
  };

  template <size_t I>
  static ClassSpec make_alt_spec() {
    return with_layout<V>({
        .name = VariantOf<V>::kAlternatives[I],
        .doc = doc<AltParts<I>::kNew>(),
        .base = &base_spec(),
        .qualname = AltParts<I>::qualname(),
        .tp_new = &new_<create<I>>,
        .properties = AltParts<I>::props,
        .class_attrs = AltParts<I>::attrs,
        .slots = AltParts<I>::slots,
    });
  }

  template <size_t... I>
  static std::array<ClassSpec, kCount> make_alt_specs(std::index_sequence<I...>) {
    return {make_alt_spec<I>()...};
  }
  template <size_t... I>
  static constexpr std::array<ClassAttrSpec, kCount> base_attrs(std::index_sequence<I...>) {
    return {ClassAttrSpec{VariantOf<V>::kAlternatives[I], &alt_type<I>}...};
  }

  static std::span<const MethodSpec> methods() {
    if constexpr (requires { VariantOf<V>::methods(); }) {
      return VariantOf<V>::methods();
    } else {
      return {};
    }
  }
  static std::span<const PropertySpec> properties() {
    if constexpr (requires { VariantOf<V>::properties(); }) {
      return VariantOf<V>::properties();
    } else {
      return {};
    }
  }

  static inline constexpr std::array<ClassAttrSpec, kCount> base_attrs_ =
      base_attrs(std::make_index_sequence<kCount>{});
  static const ClassSpec& base_spec() {
    static const ClassSpec spec = with_layout<V>({
        .name = VariantOf<V>::kName,
        .subclassable = true,
        .methods = methods(),
        .properties = properties(),
        .class_attrs = base_attrs_,
    });
    return spec;
  }
  static const std::array<ClassSpec, kCount>& alt_specs() {
    static const std::array<ClassSpec, kCount> specs = make_alt_specs(std::make_index_sequence<kCount>{});
    return specs;
  }
};

template <VariantClass V>
struct Convert<V> {
  static bool from(PyObject* obj, V& out) {
    PyTypeObject* tp = type(VariantType<V>::spec());
    if (tp == nullptr) return false;
    if (!PyObject_TypeCheck(obj, tp)) return fail_not_instance(obj, VariantOf<V>::kName);
    out = value_of<V>(obj);
    return true;
  }
  static PyObject* to(const V& value) { return VariantType<V>::wrap(value); }
};

}  // namespace kestrow::bind
