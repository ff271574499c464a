/*
 * Evaluates the speed-dependent limit tables and converts them to and from JSON.
 * AxisMotionConstraint::calculate finds the 5 % speed band that the clamped ratio of tcp_speed to
 * vmax falls in. It interpolates inside that band in both tables, then blends the two results by
 * the clamped payload ratio. JointMovementLimit runs this for its three constraints.
 * JointMovementLimits writes one compact document with a null for each empty slot, and reads it
 * back field by field through the stream-field tables.
 */
#include "stmo/proto/limits.h"

#include <span>

#include "base/float_text.h"
#include "json/stream.h"
#include "json/value.h"
#include "json/writer.h"

// The three records are read from their JSON document by the tables below (read_record).
namespace kestrow::json {
// These specializations are only declared here; they are defined at the end of the file, after the
// field tables they pass to read_record.
template <>
struct Read<stmo::proto::AxisMotionConstraint> {
  static base::Result<stmo::proto::AxisMotionConstraint, Error> from(Cursor& c);
};
template <>
struct Read<stmo::proto::JointMovementLimit> {
  static base::Result<stmo::proto::JointMovementLimit, Error> from(Cursor& c);
};
template <>
struct Read<stmo::proto::JointMovementLimits> {
  static base::Result<stmo::proto::JointMovementLimits, Error> from(Cursor& c);
};
}  // namespace kestrow::json

namespace kestrow::stmo::proto {
namespace {

// One band is 5 % of vmax as a ratio. The 19 bands lie between the 20 entries: band i runs from
// entry i at ratio i × 0.05 to entry i+1.
constexpr double kBand = 0.05;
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
  // Each float becomes one JSON number, keeping the table's order.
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

// Read in document order, so that a document is refused at its first fault in reading order.
constexpr json::StreamField<AxisMotionConstraint> kConstraintFields[] = {
    json::stream_field<&AxisMotionConstraint::no_payload>("no_payload"),
    json::stream_field<&AxisMotionConstraint::max_payload>("max_payload"),
};
constexpr json::StreamField<JointMovementLimit> kJointFields[] = {
    json::stream_field<&JointMovementLimit::velocity>("velocity"),
    json::stream_field<&JointMovementLimit::acceleration>("acceleration"),
    json::stream_field<&JointMovementLimit::jerk>("jerk"),
};
constexpr json::StreamField<JointMovementLimits> kLimitsFields[] = {
    json::stream_field<&JointMovementLimits::vmax>("vmax"),
    json::stream_field<&JointMovementLimits::joints>("joints"),
};

}  // namespace

// Example with vmax 100 and tcp_speed 32: r = 0.32 falls in band 6 (0.30 to 0.35), t = 0.4, so a =
// no_payload[6] + 0.4 × (no_payload[7] − no_payload[6]), and b is found the same way from
// max_payload.
double AxisMotionConstraint::calculate(double tcp_speed, double payload, double vmax, double payload_max) const {
  const double r = clamp_ratio(tcp_speed / vmax);
  double a = 0, b = 0;
  bool matched = false;
  for (size_t i = 0; i < kBands && !matched; ++i) {
    const double lo = static_cast<double>(i) * kBand;
    const double hi = lo + kBand;
    // The first band whose upper edge lies above r is used. For r of 0.95 or more, no band
    // matches, because the last band ends at 0.95.
    if (!(r < hi)) continue;
    double t = r - lo;
    // Clamping t guards against rounding in lo; after the division t runs from 0 at the band's
    // start to 1 at its end.
    if (t < 0) t = 0;
    if (t > kBand) t = kBand;
    t /= kBand;
    // Each entry is widened to double before subtracting, so the difference is not rounded to
    // float.
    a = t * (double{no_payload[i + 1]} - no_payload[i]) + no_payload[i];
    b = t * (double{max_payload[i + 1]} - max_payload[i]) + max_payload[i];
    matched = true;
  }
  if (!matched) {
    // A ratio from 0.95 up to, but not including, 1 takes the last entries flat, without
    // interpolation.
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
  // p = 0 gives the no-payload limit and p = 1 the max-payload one; payload 5 of max 10 gives the
  // midpoint. A payload ratio that is NaN passes the clamp and makes the result NaN.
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

// The three constraints are evaluated independently with the same four arguments.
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
  std::string out = "JointMovementLimits(vmax: " + std::to_string(vmax) + ", joints: [";
  bool first = true;
  // Empty slots are skipped, so the text does not show which joint a listed entry belongs to;
  // filled slots use their debug form.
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
  for (const auto& slot : joints) {
    // Unlike display, every one of the nine slots is written, with null for an empty one, so each
    // slot keeps its position.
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

// Goes through Read<JointMovementLimits> below, which reads the nested records through their own
// Read specializations.
base::Result<JointMovementLimits, json::Error> JointMovementLimits::from_json(std::string_view text) {
  return json::read_document<JointMovementLimits>(text);
}

}  // namespace kestrow::stmo::proto

namespace kestrow::json {

// Each record is read by read_record in the order of its field table.
base::Result<stmo::proto::AxisMotionConstraint, Error> Read<stmo::proto::AxisMotionConstraint>::from(Cursor& c) {
  return read_record<stmo::proto::AxisMotionConstraint>(c, "AxisMotionConstraint", stmo::proto::kConstraintFields);
}

base::Result<stmo::proto::JointMovementLimit, Error> Read<stmo::proto::JointMovementLimit>::from(Cursor& c) {
  return read_record<stmo::proto::JointMovementLimit>(c, "JointMovementLimit", stmo::proto::kJointFields);
}

base::Result<stmo::proto::JointMovementLimits, Error> Read<stmo::proto::JointMovementLimits>::from(Cursor& c) {
  return read_record<stmo::proto::JointMovementLimits>(c, "JointMovementLimits", stmo::proto::kLimitsFields);
}

}  // namespace kestrow::json
