/*
 * Provides the native road between Python packet objects and RMI envelopes. On first use it builds
 * two tables, one of request classes and one of reply classes, taking every record of SendPacket
 * and ResponsePacket that has a Counterpart and walking the envelope types at compile time.
 * native_request matches an object's exact type against the request table and packs it with its
 * reply class. is_native_reply_class and native_reply look up a class in the reply table and
 * unpack a ResponsePacket as that class. text_to_py turns a packet's text form into a Python
 * string.
 */
#include "rmi/py/packet_py.h"

#include <algorithm>
#include <vector>

namespace kestrow::rmi::py {
namespace {

/// Calls `f(std::type_identity<R>{})` for every packet record R that Envelope carries.
template <class Envelope, class F>
void for_each_record(F&& f) {
  // The envelope is a variant of unions, and each union is a variant of records, so two nested
  // pack expansions reach every record. The NeverPacket alternative is skipped.
  [&]<class... Unions>(std::type_identity<std::variant<Unions...>>) {
    (
        [&]<class U>(std::type_identity<U>) {
          if constexpr (!std::is_same_v<U, NeverPacket>) {
            [&]<class... Rs>(std::type_identity<std::variant<Rs...>>) {
              (f(std::type_identity<Rs>{}), ...);
            }(std::type_identity<U>{});
          }
        }(std::type_identity<Unions>{}),
        ...);
  }(std::type_identity<Envelope>{});
}

struct RequestEntry {
  PyTypeObject* type;
  SendPacket (*pack)(PyObject*);
  PyTypeObject* (*reply_type)();
};

struct ReplyEntry {
  PyTypeObject* type;
  PyObject* (*unpack)(const ResponsePacket&);
};

/// The request classes that have a counterpart (the ones into_send_packet is defined on); empty
/// with an exception set when a class could not be built.
const std::vector<RequestEntry>& request_entries() {
  static std::vector<RequestEntry> entries;
  // The cache is kept only when every class was built. After a failure it stays empty, so the next
  // call tries the whole build again.
  if (!entries.empty()) return entries;
  std::vector<RequestEntry> built;
  bool ok = true;
  for_each_record<SendPacket>([&]<class R>(std::type_identity<R>) {
    if constexpr (proto::HasCounterpart<R>) {
      // Once one type fails, no further type_of calls are made, so the first failure's exception
      // stays the one set.
      PyTypeObject* tp = ok ? bind::type_of<R>() : nullptr;
      if (tp == nullptr) {
        ok = false;
        return;
      }
      // Each entry keeps R through two capture-less lambdas, which convert to the plain function
      // pointers RequestEntry holds.
      built.push_back(RequestEntry{tp, [](PyObject* obj) { return pack<SendPacket>(bind::value_of<R>(obj)); },
                                   [] { return bind::type_of<typename R::Counterpart>(); }});
    }
  });
  if (ok) entries = std::move(built);
  return entries;
}

/// The reply classes that have a counterpart (the ones from_response_packet is defined on).
const std::vector<ReplyEntry>& reply_entries() {
  static std::vector<ReplyEntry> entries;
  if (!entries.empty()) return entries;
  std::vector<ReplyEntry> built;
  bool ok = true;
  for_each_record<ResponsePacket>([&]<class R>(std::type_identity<R>) {
    if constexpr (proto::HasCounterpart<R>) {
      PyTypeObject* tp = ok ? bind::type_of<R>() : nullptr;
      if (tp == nullptr) {
        ok = false;
        return;
      }
      // Replies reuse PacketMethods<R>::unpack, so a mismatching reply raises the same ValueError
      // as from_response_packet.
      built.push_back(ReplyEntry{tp, &PacketMethods<R>::unpack});
    }
  });
  if (ok) entries = std::move(built);
  return entries;
}

}  // namespace

std::optional<NativeRequest> native_request(PyObject* obj) {
  const auto& entries = request_entries();
  // An empty table alone does not show whether the build failed; the pending exception tells the
  // two cases apart.
  if (PyErr_Occurred()) return std::nullopt;
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const RequestEntry& e) { return e.type == Py_TYPE(obj); });
  if (found == entries.end()) return std::nullopt;
  // The reply class is looked up per call. A nullptr here means it could not be built, and the
  // request is then not handled natively.
  PyTypeObject* reply = found->reply_type();
  if (reply == nullptr) return std::nullopt;
  return NativeRequest{found->pack(obj), reply};
}

bool is_native_reply_class(PyObject* cls) {
  // After a failed build the table is empty, so no class matches and the result is false.
  const auto& entries = reply_entries();
  return std::any_of(entries.begin(), entries.end(),
                     [&](const ReplyEntry& e) { return reinterpret_cast<PyObject*>(e.type) == cls; });
}

PyObject* native_reply(PyObject* cls, const ResponsePacket& reply) {
  for (const ReplyEntry& e : reply_entries()) {
    if (reinterpret_cast<PyObject*>(e.type) == cls) return e.unpack(reply);
  }
  // Reached when cls is in no table entry, which includes the case of an empty table after a
  // failed build.
  return bind::raise(PyExc_TypeError, "not a reply class of this module");
}

}  // namespace kestrow::rmi::py

namespace kestrow::rmi::py::detail {

PyObject* text_to_py(const base::Result<std::string, json::Error>& text) {
  // Only a Never envelope has no text, and no packet class holds one.
  if (!text) return bind::raise(bind::panic_exception_type(), text.error().to_string());
  const std::string& s = text.value();
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

}  // namespace kestrow::rmi::py::detail
