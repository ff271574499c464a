#pragma once
// The RMI layer of the Python classes made from record descriptions (records/py/record_py.h):
//
// - every packet record R gets __str__ (the packet in its envelope, indented) and, when R has a
//   Counterpart, into_send_packet/from_send_packet or into_response_packet/from_response_packet
//   and counterpart_typeinfo (PacketMethods, hooked in as records::py::LayerExtras);
// - every union U with a UnionOf<U> is a bind::VariantClass: the base class `UnionOf<U>::kName`
//   with packet_name (and error_id for replies, sequence_id where UnionOf sets kSequenceId) and one
//   variant class per alternative;
// - the records with hand-made parts declare their records::py::PyExtras here.
//
// Including this header is what makes bind::to_py / bind::from_py work for these types.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bind/args.h"
#include "bind/variant.h"
#include "records/py/record_py.h"
#include "rmi/proto/features.h"
#include "rmi/proto/envelope.h"

namespace kestrow::rmi::py {

/// "Packet type mismatch": an envelope holding another packet than the class's.
inline constexpr const char* kPacketTypeMismatch = "Packet type mismatch";

namespace detail {

/// The envelope a packet record travels in (void for member records).
template <class R>
using EnvelopeOf = std::conditional_t<kCarriedBy<R, SendPacket>, SendPacket,
                                      std::conditional_t<kCarriedBy<R, ResponsePacket>, ResponsePacket, void>>;

template <class R>
inline constexpr bool kIsPacket = !std::is_void_v<EnvelopeOf<R>>;

PyObject* text_to_py(const base::Result<std::string, json::Error>& text);

}  // namespace detail

/// What every RMI packet class has beyond its description: __str__ (the packet in its envelope,
/// indented) and, with a Counterpart, into_/from_ packet methods and counterpart_typeinfo.
template <class R>
struct PacketMethods {
  using Envelope = detail::EnvelopeOf<R>;
  static constexpr bool kRequest = std::is_same_v<Envelope, SendPacket>;

  static PyObject* str(PyObject* self) {
    return detail::text_to_py(text_form(pack<Envelope>(bind::value_of<R>(self))));
  }

  static PyObject* into_packet(PyObject* self) { return bind::to_py(pack<Envelope>(bind::value_of<R>(self))); }

  static constexpr const char* kFromName = kRequest ? "from_send_packet" : "from_response_packet";

  // Argument errors name the class too: "FrcReadDIN.from_send_packet()".
  static const bind::Signature<1>& from_signature() {
    static const std::string error_name = std::string(R::kName) + "." + kFromName;
    static const bind::Signature<1> sig{kFromName, {{{"packet"}}}, bind::Receiver::None, nullptr, error_name.c_str()};
    return sig;
  }

  static PyObject* from_packet(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    bind::Args<1> a;
    if (!a.parse_fast(from_signature(), args, nargs, kwnames)) return nullptr;
    Envelope packet;
    if (!a.get(0, packet)) return nullptr;
    return unpack(packet);
  }

  /// The R inside `packet` as a new object; ValueError when it holds another packet.
  static PyObject* unpack(const Envelope& packet) {
    const R* record = unwrap<R>(packet);
    if (record == nullptr) return bind::raise(PyExc_ValueError, kPacketTypeMismatch);
    return bind::wrap<R>(*record);
  }

  static PyObject* counterpart(PyObject*) {
    PyTypeObject* tp = bind::type_of<typename R::Counterpart>();
    return tp == nullptr ? nullptr : Py_NewRef(reinterpret_cast<PyObject*>(tp));
  }

  static std::span<const bind::MethodSpec> methods() {
    if constexpr (proto::HasCounterpart<R>) {
      static const bind::MethodSpec kMethods[] = {
          bind::method_noargs<into_packet>(kRequest ? "into_send_packet" : "into_response_packet"),
          bind::method<from_packet>(from_signature(), METH_STATIC),
          bind::method_noargs<counterpart>("counterpart_typeinfo", METH_STATIC),
      };
      return kMethods;
    } else {
      return {};
    }
  }

  static std::span<const PyType_Slot> slots() {
    static const PyType_Slot kSlots[] = {bind::slot(Py_tp_str, &bind::unary<str>)};
    return kSlots;
  }
};

// ---- The native road ----------------------------------------------------------------------------
// send() and the handles take the module's own packet classes without calling Python: the
// results are those of into_send_packet, counterpart_typeinfo and from_response_packet, which
// are still called by name for any other object. The classes are final, so an exact type match
// recognises them.

/// A request object converted natively: its envelope, and the class its reply is read as.
struct NativeRequest {
  SendPacket packet;
  PyTypeObject* reply_type;
};

/// `obj` as a request when it is an object of one of the module's request classes; nullopt for
/// any other object. Gives nullopt with an exception set if a class could not be built.
std::optional<NativeRequest> native_request(PyObject* obj);

/// Whether `cls` is one of the module's reply classes.
bool is_native_reply_class(PyObject* cls);

/// The reply as a new object of `cls`, which must be one of the module's reply classes: what
/// cls.from_response_packet(reply) gives (ValueError "Packet type mismatch" for another reply).
PyObject* native_reply(PyObject* cls, const ResponsePacket& reply);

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

namespace kestrow::records::py {

template <class R>
  requires rmi::py::detail::kIsPacket<R>
struct LayerExtras<R> : rmi::py::PacketMethods<R> {};

// The records with more than their description gives.
template <>
struct PyExtras<rmi::proto::member_structs::JointAngles> {
  static const char* const kDoc;
  static PyObject* create(PyTypeObject* tp, PyObject* args, PyObject* kwargs);
  static std::span<const bind::MethodSpec> methods();
  static std::span<const PyType_Slot> slots();
};
template <>
struct PyExtras<rmi::proto::commands::FrcReadJointAnglesResponse> {
  static std::span<const bind::MethodSpec> methods();
};

}  // namespace kestrow::records::py

namespace kestrow::bind {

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
