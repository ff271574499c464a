#pragma once
// Python classes made from record descriptions (rmi/proto/packet.h), so that no packet class is
// written by hand:
//
// - every described record R is a bind::RecordClass: class `R::kName`, one property per field
//   that names a Python attribute (read-only when R sets kReadOnly), a constructor when R has
//   kSignature/kParams, and for packets __str__ (the packet in its envelope, indented) and, when R
//   has a Counterpart, into_send_packet/from_send_packet or into_response_packet/
//   from_response_packet and counterpart_typeinfo;
// - every union U with a UnionOf<U> is a bind::VariantClass: the base class `UnionOf<U>::kName`
//   with packet_name (and error_id for replies, sequence_id where UnionOf sets kSequenceId) and one
//   variant class per alternative;
// - PyExtras<R> adds what a description cannot say (a hand-made constructor, methods, slots).
//
// Including this header is what makes bind::to_py / bind::from_py work for these types.

#include <array>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bind/args.h"
#include "bind/enum.h"
#include "bind/variant.h"
#include "rmi/mod/packets.h"
#include "rmi/py/member_structs_py.h"

namespace kestrow::rmi::py {

/// What a record's class has beyond its description. Specialise with any of:
///   static const char* const kDoc;                            // instead of kSignature's
///   static PyObject* create(PyTypeObject*, PyObject* args, PyObject* kwargs);  // constructor
///   static std::span<const bind::MethodSpec> methods();
///   static std::span<const PyType_Slot> slots();
template <class R>
struct PyExtras {};

// The records with more than their description gives.
template <>
struct PyExtras<proto::member_structs::JointAngles> {
  static const char* const kDoc;
  static PyObject* create(PyTypeObject* tp, PyObject* args, PyObject* kwargs);
  static std::span<const bind::MethodSpec> methods();
  static std::span<const PyType_Slot> slots();
};
template <>
struct PyExtras<proto::commands::FrcReadJointAnglesResponse> {
  static std::span<const bind::MethodSpec> methods();
};

/// "Packet type mismatch": an envelope holding another packet than the class's.
inline constexpr const char* kPacketTypeMismatch = "Packet type mismatch";

namespace detail {

template <class R>
using FieldsOf = std::remove_cvref_t<decltype(R::kFields)>;
template <class R, std::size_t I>
using FieldAt = std::remove_cvref_t<std::tuple_element_t<I, FieldsOf<R>>>;

/// The envelope a packet record travels in (void for member records).
template <class R>
using EnvelopeOf = std::conditional_t<kCarriedBy<R, SendPacket>, SendPacket,
                                      std::conditional_t<kCarriedBy<R, ResponsePacket>, ResponsePacket, void>>;

template <class R>
inline constexpr bool kIsPacket = !std::is_void_v<EnvelopeOf<R>>;

PyObject* text_to_py(const base::Result<std::string, json::Error>& text);

}  // namespace detail

template <proto::Described R>
class RecordType {
 public:
  static const bind::ClassSpec& spec() {
    static const bind::ClassSpec spec = build();
    return spec;
  }

 private:
  static constexpr std::size_t kFieldCount = proto::field_count<R>();

  // ---- properties ----

  template <std::size_t I>
  static PyObject* get(PyObject* self) {
    return bind::to_py(bind::value_of<R>(self).*detail::FieldAt<R, I>::kMember);
  }

  template <std::size_t I>
  static int set(PyObject* self, PyObject* value) {
    using F = detail::FieldAt<R, I>;
    // Converted before the object is touched, so a refused value changes nothing.
    typename F::Type converted{};
    const char* name = std::get<I>(R::kFields).setter_name();
    if (!bind::extract(value, name, converted)) return -1;
    bind::Borrow borrow(bind::borrow_of<R>(self), true);
    if (!borrow.ok()) return -1;
    bind::value_of<R>(self).*F::kMember = std::move(converted);
    return 0;
  }

  static constexpr bool read_only() {
    if constexpr (requires { R::kReadOnly; }) {
      return R::kReadOnly;
    } else {
      return false;
    }
  }

  template <std::size_t I>
  static void add_property(std::vector<bind::PropertySpec>& out) {
    const char* name = std::get<I>(R::kFields).prop;
    if (name == nullptr) return;
    if constexpr (read_only()) {
      out.push_back(bind::property<get<I>>(name));
    } else {
      out.push_back(bind::property<get<I>, set<I>>(name));
    }
  }

  // The fields in the order their attributes are listed: kPropertyOrder when R gives one.
  static constexpr std::array<std::size_t, kFieldCount> property_order() {
    if constexpr (requires { R::kPropertyOrder; }) {
      static_assert(R::kPropertyOrder.size() == kFieldCount, "one entry per field");
      std::array<std::size_t, kFieldCount> order{};
      for (std::size_t i = 0; i < kFieldCount; ++i) order[i] = R::kPropertyOrder[i];
      return order;
    } else {
      std::array<std::size_t, kFieldCount> order{};
      for (std::size_t i = 0; i < kFieldCount; ++i) order[i] = i;
      return order;
    }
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

  // Constructor argument errors name the callable "Class.__new__()"; match_tuple adds the suffix.
  static const char* new_name() { return R::kName; }

  static PyObject* create(PyTypeObject* tp, PyObject* args, PyObject* kwargs)
    requires proto::Constructible<R>
  {
    using Params = std::remove_cvref_t<decltype(R::kParams)>;
    constexpr std::size_t kCount = std::tuple_size_v<Params>;
    R record{};
    if constexpr (kCount == 0) {
      PyObject* unused[1];
      if (!bind::match_tuple(new_name(), nullptr, 0, 0, args, kwargs, unused)) return nullptr;
    } else {
      const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
        static constexpr const char* kNames[] = {std::get<I>(R::kParams).name...};
        constexpr bool kRequired[] = {proto::is_required(std::get<I>(R::kParams))...};
        constexpr std::size_t kRequiredCount = (std::size_t{0} + ... + (kRequired[I] ? 1 : 0));
        static_assert(((kRequired[I] == (I < kRequiredCount)) && ...), "required parameters come first");
        bind::Args<kCount> a;
        if (!a.parse_tuple(new_name(), kNames, kRequiredCount, args, kwargs)) return false;
        return (a.get(I, record.*std::remove_cvref_t<std::tuple_element_t<I, Params>>::kMember) && ...);
      }(std::make_index_sequence<kCount>{});
      if (!ok) return nullptr;
    }
    if constexpr (requires(R& r) { R::after_new(r); }) R::after_new(record);
    return bind::wrap_as<R>(tp, std::move(record));
  }

  // ---- packet methods ----

  using Envelope = detail::EnvelopeOf<R>;

  static PyObject* str(PyObject* self) {
    return detail::text_to_py(text_form(pack<Envelope>(bind::value_of<R>(self))));
  }

  static PyObject* into_packet(PyObject* self) { return bind::to_py(pack<Envelope>(bind::value_of<R>(self))); }

  static const char* from_packet_name() {
    return std::is_same_v<Envelope, SendPacket> ? "from_send_packet" : "from_response_packet";
  }

  static PyObject* from_packet(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr const char* kNames[] = {"packet"};
    bind::Args<1> a;
    static const std::string name = std::string(R::kName) + "." + from_packet_name();
    if (!a.parse_fast(name.c_str(), kNames, 1, args, nargs, kwnames)) return nullptr;
    Envelope packet;
    if (!a.get(0, packet)) return nullptr;
    const R* record = unwrap<R>(packet);
    if (record == nullptr) return bind::raise(PyExc_ValueError, kPacketTypeMismatch);
    return bind::wrap<R>(*record);
  }

  static PyObject* counterpart(PyObject*) {
    PyTypeObject* tp = bind::type_of<typename R::Counterpart>();
    return tp == nullptr ? nullptr : Py_NewRef(reinterpret_cast<PyObject*>(tp));
  }

  static const std::vector<bind::MethodSpec>& methods() {
    static const std::vector<bind::MethodSpec> out = [] {
      std::vector<bind::MethodSpec> m;
      if constexpr (detail::kIsPacket<R> && proto::HasCounterpart<R>) {
        constexpr bool kRequest = std::is_same_v<Envelope, SendPacket>;
        m.push_back(bind::MethodSpec{kRequest ? "into_send_packet" : "into_response_packet",
                                     reinterpret_cast<PyCFunction>(&bind::noargs<into_packet>), METH_NOARGS,
                                     kRequest ? "into_send_packet($self)\n--\n\n" : "into_response_packet($self)\n--\n\n"});
        m.push_back(bind::method<from_packet>(from_packet_name(),
                                              kRequest ? "from_send_packet(packet)\n--\n\n"
                                                       : "from_response_packet(packet)\n--\n\n",
                                              METH_STATIC));
        m.push_back(bind::MethodSpec{"counterpart_typeinfo", reinterpret_cast<PyCFunction>(&bind::noargs<counterpart>),
                                     METH_NOARGS | METH_STATIC, "counterpart_typeinfo()\n--\n\n"});
      }
      if constexpr (requires { PyExtras<R>::methods(); }) {
        for (const bind::MethodSpec& extra : PyExtras<R>::methods()) m.push_back(extra);
      }
      return m;
    }();
    return out;
  }

  static const std::vector<PyType_Slot>& slots() {
    static const std::vector<PyType_Slot> out = [] {
      std::vector<PyType_Slot> s;
      if constexpr (detail::kIsPacket<R>) s.push_back(bind::slot(Py_tp_str, &bind::unary<str>));
      if constexpr (requires { PyExtras<R>::slots(); }) {
        for (const PyType_Slot& extra : PyExtras<R>::slots()) s.push_back(extra);
      }
      return s;
    }();
    return out;
  }

  static const char* doc() {
    if constexpr (requires { PyExtras<R>::kDoc; }) {
      return PyExtras<R>::kDoc;
    } else if constexpr (proto::Constructible<R>) {
      static const std::string text = std::string(R::kSignature) + "\n--\n\n";
      return text.c_str();
    } else {
      return nullptr;
    }
  }

  static newfunc constructor() {
    if constexpr (requires { &PyExtras<R>::create; }) {
      return &bind::new_<&PyExtras<R>::create>;
    } else if constexpr (proto::Constructible<R>) {
      return &bind::new_<create>;
    } else {
      return nullptr;
    }
  }

  static bind::ClassSpec build() {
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

/// The Python properties a union's base class offers on every variant object.
template <proto::Union U>
struct UnionProperties {
  static PyObject* packet_name(PyObject* self) {
    const std::string_view name = proto::packet_name(bind::value_of<U>(self));
    return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  }
  static PyObject* error_id(PyObject* self) {
    return PyLong_FromUnsignedLong(proto::error_id(bind::value_of<U>(self)));
  }
  static PyObject* sequence_id(PyObject* self) {
    return std::visit([](const auto& r) { return bind::to_py(r.sequence_id); }, bind::value_of<U>(self));
  }

  static std::span<const bind::PropertySpec> get() {
    static const std::vector<bind::PropertySpec> props = [] {
      std::vector<bind::PropertySpec> out{bind::property<packet_name>("packet_name")};
      if constexpr (proto::ReplyUnion<U>) out.push_back(bind::property<error_id>("error_id"));
      if constexpr (requires { requires proto::UnionOf<U>::kSequenceId; }) {
        out.push_back(bind::property<sequence_id>("sequence_id"));
      }
      return out;
    }();
    return props;
  }
};

}  // namespace kestrow::rmi::py

namespace kestrow::bind {

template <rmi::proto::Described R>
struct ClassOf<R> {
  static const ClassSpec& spec() { return rmi::py::RecordType<R>::spec(); }
};

template <rmi::proto::Union U>
struct VariantOf<U> {
  static constexpr const char* kName = rmi::proto::UnionOf<U>::kName;
  static constexpr auto kAlternatives = rmi::proto::variant_names<U>();
  static std::span<const PropertySpec> properties() { return rmi::py::UnionProperties<U>::get(); }
};

template <>
struct VariantOf<rmi::SendPacket> {
  static constexpr const char* kName = "SendPacket";
  static constexpr std::array<const char*, 4> kAlternatives{"Communication", "Command", "Instruction", "Never"};
};

template <>
struct VariantOf<rmi::ResponsePacket> {
  static constexpr const char* kName = "ResponsePacket";
  static constexpr std::array<const char*, 4> kAlternatives{"Communication", "Command", "Instruction", "Never"};
};

}  // namespace kestrow::bind
