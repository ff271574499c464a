/*
 * Evaluates speed- and payload-dependent movement limits and turns them into display text and
 * JSON. calculate interpolates a 20-entry table at a speed ratio, then blends the no-payload and
 * max-payload results by a payload ratio; JointMovementLimit runs it for its three constraints.
 * Decoding works from the outside in: from_json parses the text, record and the Slots, Joint,
 * Constraint and Table wrappers each decode one level, fixed_array enforces exact lengths, and
 * each level's error is passed straight up.
 */
#include "stmo/types/limits.h"

#include <span>

#include "base/float_text.h"
#include "json/decode.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace kestrow::stmo::types {
namespace {

// Width of one speed band as a fraction of vmax; band i spans i × 0.05 up to (i + 1) × 0.05.
constexpr double kBand = 0.05;
// There are 19 bands between the 20 table entries, so the last band, i = 18, ends at entry 19,
// which is 95 % of vmax.
constexpr size_t kBands = 19;

/// x < 0 → 0, then x > 1 → 1; NaN passes both.
double clamp_ratio(double x) {
  if (x < 0) x = 0;
  if (x > 1) x = 1;
  return x;
}

std::string table_text(const LimitTable& t) {
  std::string out;
  base::append_list(out, t);
  return out;
}

// ---- JSON -------------------------------------------------------------------------------------

json::Value table_json(const LimitTable& t) {
  json::Array a;
  a.reserve(t.size());
  for (float v : t) a.emplace_back(v);
  return a;
}

json::Value constraint_json(const AxisMotionConstraint& c) {
  json::Object o;
  o.add("no_payload", table_json(c.no_payload)).add("max_payload", table_json(c.max_payload));
  return o;
}

/// A fixed-length array read element by element; longer ones are refused at the first extra.
template <class T, size_t N, class Read>
base::Result<std::array<T, N>, json::Error> fixed_array(const json::Value& v, std::string_view expected, Read read) {
  if (!v.is_array()) return json::invalid_type(v, expected);
  const json::Array& a = v.as_array();
  std::array<T, N> out{};
  for (size_t i = 0; i < N; ++i) {
    // Elements are read before a short length is noticed, so a 3-entry array with a bad first
    // entry reports that entry's error, not the length.
    if (i >= a.size()) return json::invalid_length(a.size(), expected, v.pos());
    auto r = read(a[i]);
    if (!r) return std::move(r).error();
    out[i] = std::move(r).value();
  }
  // The array is too long. This is reported only after all N elements have been read, and it
  // points at the first element past N.
  if (a.size() > N) return json::Error{"trailing characters", a[N].pos()};
  return out;
}

/// A record from an object or from an array of its fields in order (extra entries refused).
template <class R>
base::Result<R, json::Error> record(const json::Value& v, std::string_view name,
                                    std::span<const json::FieldDecoder<R>> fields) {
  // Only the array form is length-checked here: one entry more than the field count is refused at
  // that entry's position.
  if (v.is_array() && v.as_array().size() > fields.size()) {
    return json::Error{"trailing characters", v.as_array()[fields.size()].pos()};
  }
  return json::decode_record<R>(v, name, fields);
}

// Table, Constraint, Joint and Slots wrap each decoded type so it has a static deserialize. The
// set_ functions take the wrapper and copy its value into the field.
struct Table {
  LimitTable values;
  static base::Result<Table, json::Error> deserialize(const json::Value& v) {
    auto r = fixed_array<float, kTableSize>(v, "an array of length 20", [](const json::Value& e) { return json::to_f32(e); });
    if (!r) return std::move(r).error();
    return Table{r.value()};
  }
};

void set_no_payload(AxisMotionConstraint& c, Table t) { c.no_payload = t.values; }
void set_max_payload(AxisMotionConstraint& c, Table t) { c.max_payload = t.values; }

struct Constraint {
  AxisMotionConstraint value;
  static base::Result<Constraint, json::Error> deserialize(const json::Value& v) {
    static constexpr json::FieldDecoder<AxisMotionConstraint> kFields[] = {
        json::field<&set_no_payload>("no_payload"),
        json::field<&set_max_payload>("max_payload"),
    };
    auto r = record<AxisMotionConstraint>(v, "AxisMotionConstraint", kFields);
    if (!r) return std::move(r).error();
    return Constraint{r.value()};
  }
};

void set_velocity(JointMovementLimit& j, Constraint c) { j.velocity = c.value; }
void set_acceleration(JointMovementLimit& j, Constraint c) { j.acceleration = c.value; }
void set_jerk(JointMovementLimit& j, Constraint c) { j.jerk = c.value; }

struct Joint {
  JointMovementLimit value;
  static base::Result<Joint, json::Error> deserialize(const json::Value& v) {
    static constexpr json::FieldDecoder<JointMovementLimit> kFields[] = {
        json::field<&set_velocity>("velocity"),
        json::field<&set_acceleration>("acceleration"),
        json::field<&set_jerk>("jerk"),
    };
    auto r = record<JointMovementLimit>(v, "JointMovementLimit", kFields);
    if (!r) return std::move(r).error();
    return Joint{r.value()};
  }
};

struct Slots {
  std::array<std::optional<JointMovementLimit>, kMaxJoints> values;
  static base::Result<Slots, json::Error> deserialize(const json::Value& v) {
    auto r = fixed_array<std::optional<JointMovementLimit>, kMaxJoints>(
        v, "an array of length 9", [](const json::Value& e) -> base::Result<std::optional<JointMovementLimit>, json::Error> {
          // A null element leaves its slot empty; any other element must be a full
          // JointMovementLimit. All nine entries are required even when joints are absent.
          if (e.is_null()) return std::optional<JointMovementLimit>{};
          auto j = Joint::deserialize(e);
          if (!j) return std::move(j).error();
          return std::optional<JointMovementLimit>(j.value().value);
        });
    if (!r) return std::move(r).error();
    return Slots{std::move(r).value()};
  }
};

void set_slots(JointMovementLimits& l, Slots s) { l.joints = s.values; }

}  // namespace

double AxisMotionConstraint::calculate(double tcp_speed, double payload, double vmax, double payload_max) const {
  // The ratio is clamped to [0, 1]. With vmax 0, a positive speed becomes 1, while a speed of 0
  // gives NaN.
  const double r = clamp_ratio(tcp_speed / vmax);
  double a = 0, b = 0;
  bool matched = false;
  // The loop stops at the first band whose upper end is above r. For example, r = 0.12 stops at i
  // = 2 (0.10 to 0.15), giving t = 0.02 / 0.05 = 0.4, so the result is entry 2 plus 0.4 of the
  // step to entry 3.
  for (size_t i = 0; i < kBands && !matched; ++i) {
    const double lo = static_cast<double>(i) * kBand;
    const double hi = lo + kBand;
    if (!(r < hi)) continue;
    double t = r - lo;
    if (t < 0) t = 0;
    if (t > kBand) t = kBand;
    t /= kBand;
    // Each float entry is widened before subtracting, so the step is computed in double precision.
    a = t * (double{no_payload[i + 1]} - no_payload[i]) + no_payload[i];
    b = t * (double{max_payload[i + 1]} - max_payload[i]) + max_payload[i];
    matched = true;
  }
  // No band matched, so r is at least 0.95, or r is 1 or NaN. Below 1 the last entry is used
  // unchanged.
  if (!matched) {
    if (r < 1) {
      a = no_payload[kTableSize - 1];
      b = max_payload[kTableSize - 1];
    } else {
      // At vmax (or with a ratio that is no number) the last entry is reached by interpolating
      // all the way from the first, which can differ from it in the last bits.
      a = 1.0 * (double{no_payload[kTableSize - 1]} - no_payload[0]) + no_payload[0];
      b = 1.0 * (double{max_payload[kTableSize - 1]} - max_payload[0]) + max_payload[0];
    }
  }
  // For example, a = 10 and b = 6 with half of payload_max give 10 + 0.5 × (6 − 10) = 8.
  const double p = clamp_ratio(payload / payload_max);
  return a + p * (b - a);
}

std::string AxisMotionConstraint::display() const {
  return "AxisMotionConstraint(no_payload: " + table_text(no_payload) + ", max_payload: " + table_text(max_payload) +
         ")";
}

std::string AxisMotionConstraint::debug() const {
  return "AxisMotionConstraint { no_payload: " + table_text(no_payload) + ", max_payload: " +
         table_text(max_payload) + " }";
}

std::array<double, 3> JointMovementLimit::calculate(double tcp_speed, double payload, double vmax,
                                                    double max_payload) const {
  return {velocity.calculate(tcp_speed, payload, vmax, max_payload),
          acceleration.calculate(tcp_speed, payload, vmax, max_payload),
          jerk.calculate(tcp_speed, payload, vmax, max_payload)};
}

std::string JointMovementLimit::display() const {
  return "JointMovementLimit(velocity: " + velocity.display() + ", acceleration: " + acceleration.display() +
         ", jerk: " + jerk.display() + ")";
}

std::string JointMovementLimit::debug() const {
  return "JointMovementLimit { velocity: " + velocity.debug() + ", acceleration: " + acceleration.debug() +
         ", jerk: " + jerk.debug() + " }";
}

std::string JointMovementLimits::display() const {
  // Empty slots are skipped, so joint positions are not shown, and each filled joint appears in
  // its debug form.
  std::string out = "JointMovementLimits(vmax: " + std::to_string(vmax) + ", joints: [";
  bool first = true;
  for (const auto& slot : joints) {
    if (!slot) continue;
    if (!first) out += ", ";
    first = false;
    out += slot->debug();
  }
  return out + "])";
}

std::string JointMovementLimits::as_json() const {
  json::Array slots;
  // All nine slots are written, empty ones as null, so slot positions survive a round trip through
  // from_json.
  for (const auto& slot : joints) {
    if (!slot) {
      slots.emplace_back(nullptr);
      continue;
    }
    json::Object joint;
    joint.add("velocity", constraint_json(slot->velocity))
        .add("acceleration", constraint_json(slot->acceleration))
        .add("jerk", constraint_json(slot->jerk));
    slots.emplace_back(std::move(joint));
  }
  json::Object top;
  top.add("vmax", vmax).add("joints", std::move(slots));
  return json::write_compact(json::Value(std::move(top)), json::Singles::kOwnDigits);
}

base::Result<JointMovementLimits, json::Error> JointMovementLimits::from_json(std::string_view text) {
  // A parse failure returns the parser's error before any field is decoded.
  auto value = json::parse(text);
  if (!value) return std::move(value).error();
  // vmax is decoded straight into the member, while joints go through Slots and need exactly nine
  // entries.
  static constexpr json::FieldDecoder<JointMovementLimits> kFields[] = {
      json::field<&JointMovementLimits::vmax>("vmax"),
      json::field<&set_slots>("joints"),
  };
  return record<JointMovementLimits>(value.value(), "JointMovementLimits", kFields);
}

}  // namespace kestrow::stmo::types
