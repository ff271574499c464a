/*
 * Keeps the process's one sink and gates records by level. enabled() and emit() both test the
 * global maximum first and then load the sink, so records are dropped until set_sink succeeds.
 */
#include "base/log.h"

#include <array>
#include <cmath>

namespace kestrow::base::log {
namespace {

std::atomic<Sink*> g_sink{nullptr};

constexpr std::array<std::string_view, 6> kLevelNames{"OFF", "ERROR", "WARN", "INFO", "DEBUG",
                                                      "TRACE"};

bool passes_max(Level level) {
  // Off never passes, even under a Trace maximum; with the maximum at Info (3), Debug (4) is
  // dropped.
  return level != Level::Off && static_cast<uint8_t>(level) <= static_cast<uint8_t>(max_level());
}

template <class F>
void append_float(std::string& out, F value) {
  if (std::isnan(value)) {
    out.append("NaN");
    return;
  }
  // Fixed notation with the fewest digits that read back exactly: large values need room.
  char buffer[400];
  // Without a precision, fixed to_chars writes the shortest digits that read back exactly; DBL_MAX
  // alone has 309 integer digits.
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
  out.append(buffer, end);
}

}  // namespace

std::string_view level_name(Level level) { return kLevelNames.at(static_cast<size_t>(level)); }

bool set_sink(Sink* sink) {
  Sink* expected = nullptr;
  // Succeeds only while the slot is still null, so the first sink installed stays for good.
  return g_sink.compare_exchange_strong(expected, sink, std::memory_order_acq_rel);
}

Sink* sink() { return g_sink.load(std::memory_order_acquire); }

bool enabled(Level level, std::string_view target) {
  if (!passes_max(level)) return false;
  Sink* s = sink();
  return s != nullptr && s->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string message,
          std::source_location location) {
  if (!passes_max(level)) return;
  if (Sink* s = sink()) s->log(Record{level, target, std::move(message), location});
}

namespace detail {
void append(std::string& out, double value) { append_float(out, value); }
void append(std::string& out, float value) { append_float(out, value); }
}  // namespace detail

}  // namespace kestrow::base::log
