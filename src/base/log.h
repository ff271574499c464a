#pragma once
// The logging facade every worker thread writes through.
//
// A record has a level, a target (the emitting namespace, "kestrow::rmi::driver") and a message.
// The process has at most one Sink (the Python bridge); until it is installed, and for levels
// above the global maximum, records are dropped before their message is even formatted.

#include <atomic>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace kestrow::base::log {

/// Record severity, most severe first. Off is only a maximum level: nothing passes.
enum class Level : uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

/// The name of a level ("ERROR", "WARN", "INFO", "DEBUG", "TRACE").
std::string_view level_name(Level level);

/// One log record on its way to the sink. `target` must be a literal or other static text.
struct Record {
  Level level;
  std::string_view target;
  std::string message;
  std::source_location location;
};

/// Where records go. Implementations must be callable from any thread at any time.
class Sink {
 public:
  /// Whether a record of `level` for `target` may be emitted; must be cheap and lock-light.
  virtual bool enabled(Level level, std::string_view target) = 0;
  /// Takes one record; filters it again if it needs to.
  virtual void log(Record record) = 0;

 protected:
  ~Sink() = default;
};

/// Installs the process's one sink; false when one is already installed (nothing changes).
bool set_sink(Sink* sink);
/// The installed sink, or nullptr.
Sink* sink();

namespace detail {
inline std::atomic<Level> g_max_level{Level::Off};
}  // namespace detail

/// Sets the most verbose level that reaches the sink.
inline void set_max_level(Level level) {
  detail::g_max_level.store(level, std::memory_order_relaxed);
}
/// The most verbose level that reaches the sink.
inline Level max_level() { return detail::g_max_level.load(std::memory_order_relaxed); }

/// Whether a record of `level` for `target` would be passed on (checked before formatting).
bool enabled(Level level, std::string_view target);

/// Hands one record to the sink (dropped when the level is above the maximum or no sink is set).
void emit(Level level, std::string_view target, std::string message,
          std::source_location location = std::source_location::current());

namespace detail {
inline void append(std::string& out, std::string_view text) { out.append(text); }
inline void append(std::string& out, const char* text) { out.append(text); }
inline void append(std::string& out, char c) { out.push_back(c); }
inline void append(std::string& out, bool b) { out.append(b ? "true" : "false"); }
template <std::integral I>
void append(std::string& out, I value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}
void append(std::string& out, double value);
void append(std::string& out, float value);
template <class T>
  requires requires(const T& t) {
    { t.display() } -> std::convertible_to<std::string>;
  }
void append(std::string& out, const T& value) {
  out.append(value.display());
}
}  // namespace detail

/// Concatenates texts, characters, booleans, integers, floats (shortest exact decimal, never
/// in exponent form) and values with a display() method into one string.
template <class... Args>
std::string cat(const Args&... args) {
  std::string out;
  (detail::append(out, args), ...);
  return out;
}

}  // namespace kestrow::base::log

/// Emits a record whose message is the concatenation of the remaining arguments (see log::cat);
/// the arguments are not evaluated when the record would be dropped.
#define KLOG(level, target, ...)                                                             \
  do {                                                                                       \
    if (::kestrow::base::log::enabled((level), (target))) {                                  \
      ::kestrow::base::log::emit((level), (target), ::kestrow::base::log::cat(__VA_ARGS__),  \
                                 std::source_location::current());                           \
    }                                                                                        \
  } while (false)

#define KLOG_ERROR(target, ...) KLOG(::kestrow::base::log::Level::Error, target, __VA_ARGS__)
#define KLOG_WARN(target, ...) KLOG(::kestrow::base::log::Level::Warn, target, __VA_ARGS__)
#define KLOG_INFO(target, ...) KLOG(::kestrow::base::log::Level::Info, target, __VA_ARGS__)
#define KLOG_DEBUG(target, ...) KLOG(::kestrow::base::log::Level::Debug, target, __VA_ARGS__)
#define KLOG_TRACE(target, ...) KLOG(::kestrow::base::log::Level::Trace, target, __VA_ARGS__)
