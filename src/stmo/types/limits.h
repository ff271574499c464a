#pragma once
// The controller's speed-dependent movement limits: per joint, velocity, acceleration and jerk,
// each as a 20-entry table without payload and one at maximum payload. Entry k belongs to a TCP
// speed of k × 5 % of vmax.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/error.h"
#include "records/record.h"

namespace kestrow::stmo::types {

inline constexpr size_t kTableSize = 20;
inline constexpr size_t kMaxJoints = 9;

using LimitTable = std::array<float, kTableSize>;

/// The limit of one derivative of one axis.
struct AxisMotionConstraint {
  LimitTable no_payload{};
  LimitTable max_payload{};

  static constexpr const char* kName = "AxisMotionConstraint";
  static constexpr bool kReadOnly = true;
  static constexpr auto kFields = std::tuple{records::Field<&AxisMotionConstraint::no_payload>{.prop = "no_payload"},
                                             records::Field<&AxisMotionConstraint::max_payload>{.prop = "max_payload"}};

  /// The limit at `tcp_speed` (a fraction of `vmax`) and `payload` (a fraction of `max_payload`):
  /// linear between speed entries, then between the two tables.
  double calculate(double tcp_speed, double payload, double vmax, double max_payload) const;
  /// "AxisMotionConstraint(no_payload: [...], max_payload: [...])".
  std::string display() const;
  /// "AxisMotionConstraint { no_payload: [...], max_payload: [...] }".
  std::string debug() const;
};

/// The three constraints of one joint.
struct JointMovementLimit {
  AxisMotionConstraint velocity;
  AxisMotionConstraint acceleration;
  AxisMotionConstraint jerk;

  using R = JointMovementLimit;
  static constexpr const char* kName = "JointMovementLimit";
  static constexpr bool kReadOnly = true;
  static constexpr const char* kDoc =
      "\n * Movement limits for a single joint axis.\n * Includes velocity, acceleration, and jerk constraints.\n ";
  static constexpr auto kFields =
      std::tuple{records::Field<&R::velocity>{.prop = "velocity"}, records::Field<&R::acceleration>{.prop = "acceleration"},
                 records::Field<&R::jerk>{.prop = "jerk"}};
  static constexpr auto kParams = std::tuple{records::Param<&R::velocity>{"velocity"},
                                             records::Param<&R::acceleration>{"acceleration"},
                                             records::Param<&R::jerk>{"jerk"}};

  /// calculate() of velocity, acceleration and jerk, in that order.
  std::array<double, 3> calculate(double tcp_speed, double payload, double vmax, double max_payload) const;
  std::string display() const;
  std::string debug() const;
};

/// vmax (mm/s) and the limits of up to nine joints; slot k holds joint k+1, or nothing.
struct JointMovementLimits {
  uint32_t vmax = 0;
  std::array<std::optional<JointMovementLimit>, kMaxJoints> joints;

  static constexpr const char* kName = "JointMovementLimits";
  static constexpr bool kReadOnly = true;
  // Python lists the filled slots only (see its class).
  static constexpr auto kFields = std::tuple{records::Field<&JointMovementLimits::vmax>{.prop = "vmax"},
                                             records::Field<&JointMovementLimits::joints>{.prop = "joints"}};

  /// "JointMovementLimits(vmax: N, joints: [JointMovementLimit { ... }, ...])".
  std::string display() const;
  /// One compact line: {"vmax":N,"joints":[9 entries, null for an empty slot]}.
  std::string as_json() const;
  /// Reads the document as_json writes (and its array forms); any slots may be empty.
  static base::Result<JointMovementLimits, json::Error> from_json(std::string_view text);
};

}  // namespace kestrow::stmo::types
