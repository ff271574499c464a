/*
 * Sorts errno values into IoKind classes, gives each kind a name and description from a table
 * built from the same io_kinds.def list as the enum, and renders IoError values. An IoError
 * carries its kind plus an OS code, a message of its own, or neither. display() and debug() test
 * them in that order, so an OS code outweighs a message. Text from the C library and custom
 * messages go through debug_quote before they appear in the debug form.
 */
#include "base/io_error.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrow::base {
namespace {

struct KindText {
  std::string_view name;
  std::string_view description;
};

// Expanded from the same list as IoKind, so entry i belongs to the enumerator of value i; at()
// throws std::out_of_range for a value past the end.
constexpr std::array kKindTexts{
#define IO_KIND(name, text) KindText{#name, text},
#include "base/io_kinds.def"
#undef IO_KIND
};

}  // namespace

std::string_view io_kind_name(IoKind kind) { return kKindTexts.at(static_cast<size_t>(kind)).name; }

std::string_view io_kind_description(IoKind kind) {
  return kKindTexts.at(static_cast<size_t>(kind)).description;
}

IoKind io_kind_of_errno(int code) {
  switch (code) {
    case EPERM:
    case EACCES: return IoKind::PermissionDenied;
    case ENOENT: return IoKind::NotFound;
    case ECONNREFUSED: return IoKind::ConnectionRefused;
    case ECONNRESET: return IoKind::ConnectionReset;
    case EHOSTUNREACH: return IoKind::HostUnreachable;
    case ENETUNREACH: return IoKind::NetworkUnreachable;
    case ECONNABORTED: return IoKind::ConnectionAborted;
    case ENOTCONN: return IoKind::NotConnected;
    case EADDRINUSE: return IoKind::AddrInUse;
    case EADDRNOTAVAIL: return IoKind::AddrNotAvailable;
    case ENETDOWN: return IoKind::NetworkDown;
    case EPIPE: return IoKind::BrokenPipe;
    case EEXIST: return IoKind::AlreadyExists;
    case EAGAIN: return IoKind::WouldBlock;  // EWOULDBLOCK is the same value on Linux
    case EINVAL: return IoKind::InvalidInput;
    case ETIMEDOUT: return IoKind::TimedOut;
    case EINTR: return IoKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoKind::Unsupported;
    case ENOMEM: return IoKind::OutOfMemory;
    case EBUSY: return IoKind::ResourceBusy;
    default: return IoKind::Uncategorized;
  }
}

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char esc[12];
          std::snprintf(esc, sizeof esc, "\\u{%x}", static_cast<unsigned>(u));
          out += esc;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

IoError IoError::from_os(int code) { return IoError(io_kind_of_errno(code), code, {}); }

IoError IoError::last_os() { return from_os(errno); }

// has_message_ is set only here, so an empty message still displays as itself rather than as the
// kind's description.
IoError IoError::with_message(IoKind kind, std::string message) {
  IoError error(kind, std::nullopt, std::move(message));
  error.has_message_ = true;
  return error;
}

IoError IoError::from_kind(IoKind kind) { return IoError(kind, std::nullopt, {}); }

std::string IoError::display() const {
  if (os_code_) return os_error_text(*os_code_) + " (os error " + std::to_string(*os_code_) + ")";
  if (has_message_) return message_;
  return std::string(io_kind_description(kind_));
}

// Example: from_kind(IoKind::BrokenPipe) gives Kind(BrokenPipe), since the name is the enumerator
// spelled out.
std::string IoError::debug() const {
  const std::string kind(io_kind_name(kind_));
  if (os_code_) {
    return "Os { code: " + std::to_string(*os_code_) + ", kind: " + kind +
           ", message: " + debug_quote(os_error_text(*os_code_)) + " }";
  }
  if (has_message_) return "Custom { kind: " + kind + ", error: " + debug_quote(message_) + " }";
  return "Kind(" + kind + ")";
}

}  // namespace kestrow::base
