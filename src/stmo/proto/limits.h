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

namespace kestrow::stmo::proto {

inline constexpr size_t kTableSize = 20;
inline constexpr size_t kMaxJoints = 9;

using LimitTable = std::array<float, kTableSize>;

/// The limit of one derivative of one axis.
struct AxisMotionConstraint {
  LimitTable no_payload{};
  LimitTable max_payload{};

  using R = AxisMotionConstraint;
  static constexpr const char* kName = "AxisMotionConstraint";
  static constexpr bool kReadOnly = true;
  static constexpr const char* kDoc =
      "\n * Motion constraints for a derivative (velocity, acceleration, jerk) on a single axes.\n"
      " * The 20 entries correspond to a lookup table based on the TCP speed in 20ths of vmax.\n"
      " * Index 0 is 5% of vmax, index 19 is 100% of vmax.\n"
      " * You can interpolate between entries for intermediate speeds and interpolate between\n"
      " * no_payload and max_payload for intermediate payloads.\n"
      " * All units are in degrees per second (velocity), degrees per second^2 (acceleration),\n"
      " * or degrees per second^3 (jerk).\n ";
  static constexpr auto kFields = std::tuple{records::Field<&R::no_payload>{.prop = "no_payload"},
                                             records::Field<&R::max_payload>{.prop = "max_payload"}};
  // Python's constructor also checks the table lengths (stmo/py/limits_py.cpp).
  static constexpr auto kParams =
      std::tuple{records::Param<&R::no_payload>{"no_payload"}, records::Param<&R::max_payload>{"max_payload"}};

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

  using R = JointMovementLimits;
  static constexpr const char* kName = "JointMovementLimits";
  static constexpr bool kReadOnly = true;
  static constexpr const char* kDoc =
      "\n * Movement limits for all 6 joint axes.\n * vmax is the maximum TCP speed in mm/s that these limits apply to.\n ";
  // Python lists the filled slots only, and its constructor takes 6 to 9 joints (stmo/py/limits_py.cpp).
  static constexpr auto kFields =
      std::tuple{records::Field<&R::vmax>{.prop = "vmax"}, records::Field<&R::joints>{.prop = "joints"}};
  static constexpr auto kParams = std::tuple{records::Param<&R::vmax>{"vmax"}, records::Param<&R::joints>{"joints"}};

  /// "JointMovementLimits(vmax: N, joints: [JointMovementLimit { ... }, ...])".
  std::string display() const;
  /// One compact line: {"vmax":N,"joints":[9 entries, null for an empty slot]}.
  std::string as_json() const;
  /// Reads the document as_json writes (and its array forms); any slots may be empty. A document
  /// is refused at its first fault in reading order; the value under a key it does not know is
  /// checked for its syntax and nesting only.
  static base::Result<JointMovementLimits, json::Error> from_json(std::string_view text);
};

}  // namespace kestrow::stmo::proto
