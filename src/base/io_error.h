#pragma once
// The I/O error that sockets, pollers and worker threads report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::base {

/// Broad class of an I/O failure.
enum class IoKind : uint8_t {
#define IO_KIND(name, text) name,
#include "base/io_kinds.def"
#undef IO_KIND
};

/// The variant name of a kind ("BrokenPipe").
std::string_view io_kind_name(IoKind kind);
/// The short description of a kind ("broken pipe").
std::string_view io_kind_description(IoKind kind);
/// The kind an errno value belongs to.
IoKind io_kind_of_errno(int code);

/// An operating-system error (errno), an error with a message of its own, or a bare kind.
class IoError {
 public:
  /// The operating-system error `code`.
  static IoError from_os(int code);
  /// The operating-system error now in errno.
  static IoError last_os();
  /// An error of `kind` that displays as `message`.
  static IoError with_message(IoKind kind, std::string message);
  /// An error that carries only its kind and displays as the kind's description.
  static IoError from_kind(IoKind kind);

  IoKind kind() const { return kind_; }
  /// The errno value, for an operating-system error.
  std::optional<int> os_code() const { return os_code_; }
  /// A copy that keeps only the kind (the OS code and message are left behind).
  IoError kind_only() const { return from_kind(kind_); }

  /// "<strerror> (os error N)", the own message, or the kind's description.
  std::string display() const;
  /// Os { code: N, kind: K, message: "..." } | Custom { kind: K, error: "..." } | Kind(K).
  std::string debug() const;

 private:
  IoError(IoKind kind, std::optional<int> code, std::string message)
      : kind_(kind), os_code_(code), message_(std::move(message)) {}

  IoKind kind_;
  std::optional<int> os_code_;
  std::string message_;
  bool has_message_ = false;
};

/// The C library's description of errno value `code`.
std::string os_error_text(int code);
/// The debug form of a text: quoted, with quotes, backslashes and control characters escaped.
std::string debug_quote(std::string_view text);

}  // namespace kestrow::base
