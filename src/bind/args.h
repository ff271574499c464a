#pragma once
// Positional and keyword argument matching for constructors and methods.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bind/convert.h"

namespace kestrow::bind {

/// Matches positional and keyword arguments to `names`; `out[i]` receives a borrowed reference or
/// nullptr when the argument was not given. The first `required` names must be given.
bool match_fastcall(const char* fname, const char* const* names, size_t count, size_t required,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);
/// Constructor arguments: messages name the callable "{class_name}.__new__()".
bool match_tuple(const char* class_name, const char* const* names, size_t count, size_t required, PyObject* args,
                 PyObject* kwargs, PyObject** out);

/// One parameter of a callable: its name and, when the caller may leave it out, the default its
/// text signature shows ("None", "7", "2.0").
struct ParamSpec {
  const char* name;
  const char* shown_default = nullptr;
};

/// How a callable receives its object, as its text signature shows it.
enum class Receiver : uint8_t { Self, Cls, None };

/// A callable's parameters, described once: argument matching takes their names and the number
/// that must be given (those without default, which come first), and the text signature is
/// generated from them. Usage:
///   constexpr Signature<1> kConnect{"connect", {{{"thread_config", "None"}}}};
///   Args<1> a;
///   if (!a.parse_fast(kConnect, args, nargs, kwnames)) return nullptr;
///   ... bind::method<driver_connect, kConnect>()              // doc "connect($self, thread_config=None)"
/// A constructor's signature names the class and has Receiver::None; `prose` follows the
/// signature in the doc, and `error_name` is how argument errors name the callable when that
/// differs from its name ("FrcReadJointAnglesResponse.joints"). A callable whose rules no
/// parameter list expresses matches its own arguments and has no `params`; `shown_params` is then
/// what its text signature shows ("*args, **kwargs").
template <size_t N>
struct Signature {
  const char* name;
  std::array<ParamSpec, N> params{};
  Receiver receiver = Receiver::Self;
  const char* prose = nullptr;
  const char* error_name = nullptr;
  const char* shown_params = nullptr;

  constexpr size_t required() const {
    size_t n = 0;
    while (n < N && params[n].shown_default == nullptr) ++n;
    return n;
  }
  /// Whether the parameters without default all come first.
  constexpr bool ordered() const {
    for (size_t i = required(); i < N; ++i) {
      if (params[i].shown_default == nullptr) return false;
    }
    return true;
  }
  constexpr const char* fname() const { return error_name != nullptr ? error_name : name; }

  /// "name($self, a, b=None)\n--\n\n" followed by the prose, as __doc__ carries it.
  std::string doc() const {
    std::string text = std::string(name) + "(";
    const char* receiver_text = receiver == Receiver::Self ? "$self" : receiver == Receiver::Cls ? "$cls" : nullptr;
    bool first = true;
    if (receiver_text != nullptr) {
      text += receiver_text;
      first = false;
    }
    for (const ParamSpec& p : params) {
      if (!first) text += ", ";
      first = false;
      text += p.name;
      if (p.shown_default != nullptr) text += std::string("=") + p.shown_default;
    }
    if (shown_params != nullptr) {
      if (!first) text += ", ";
      text += shown_params;
    }
    text += ")\n--\n\n";
    if (prose != nullptr) text += prose;
    return text;
  }
};

/// The doc of signature `Sig`, kept for the life of the process.
template <const auto& Sig>
const char* doc() {
  static_assert(Sig.ordered(), "parameters without default come first");
  static_assert(Sig.shown_params == nullptr || Sig.params.empty(), "a shown parameter list replaces the params");
  static const std::string text = Sig.doc();
  return text.c_str();
}

/// A fast-call method described by `Sig` (its name and generated doc).
template <auto Fn, const auto& Sig>
MethodSpec method(int extra_flags = 0) {
  return method<Fn>(Sig.name, doc<Sig>(), extra_flags);
}

/// A method without arguments described by `Sig`, for a doc with prose after "name($self)".
template <auto Fn, const auto& Sig>
MethodSpec method_noargs(int extra_flags = 0) {
  static_assert(Sig.params.size() == 0, "a method without arguments");
  return method_noargs<Fn>(Sig.name, doc<Sig>(), extra_flags);
}

/// The same for a signature built at run time, whose name and prose are filled in per use (one
/// method family over several packet kinds). `sig` must live as long as the method: `Fn` matches
/// its arguments by it.
template <auto Fn, size_t N>
MethodSpec method(const Signature<N>& sig, int extra_flags = 0) {
  return method<Fn>(sig.name, intern(sig.doc()), extra_flags);
}
template <auto Fn>
MethodSpec method_noargs(const Signature<0>& sig, int extra_flags = 0) {
  return method_noargs<Fn>(sig.name, intern(sig.doc()), extra_flags);
}

/// The arguments of one call, matched by name. Usage:
///   constexpr Signature<2> kNew{"ThreadConfig", {{{"priority", "0"}, {"cpu_affinity", "None"}}}, Receiver::None};
///   Args<2> a;
///   if (!a.parse_tuple(kNew, args, kwargs)) return nullptr;
///   int32_t priority = 0;
///   if (!a.get(0, priority)) return nullptr;   // keeps the default when not given
template <size_t N>
class Args {
 public:
  /// Matches by a described signature: a method's fast-call arguments, or a constructor's.
  bool parse_fast(const Signature<N>& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    take_names(sig);
    return match_fastcall(sig.fname(), names_.data(), N, sig.required(), args, nargs, kwnames, values_.data());
  }
  bool parse_tuple(const Signature<N>& sig, PyObject* args, PyObject* kwargs) {
    take_names(sig);
    return match_tuple(sig.fname(), names_.data(), N, sig.required(), args, kwargs, values_.data());
  }
  /// Borrowed reference to argument i, or nullptr when it was not given.
  PyObject* operator[](size_t i) const { return values_[i]; }
  bool given(size_t i) const { return values_[i] != nullptr; }
  /// Converts argument i into `out` when given; leaves `out` (the default) otherwise.
  template <class T>
  bool get(size_t i, T& out) const {
    if (values_[i] == nullptr) return true;
    return extract(values_[i], names_[i], out);
  }

 private:
  void take_names(const Signature<N>& sig) {
    for (size_t i = 0; i < N; ++i) names_[i] = sig.params[i].name;
  }

  std::array<const char*, N> names_{};
  std::array<PyObject*, N> values_{};
};

}  // namespace kestrow::bind
