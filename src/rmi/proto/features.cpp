/*
 * Keeps the capability table as constexpr rows and judges a request's present names against it. A
 * row applies when its name is among the present names. Its requirements are then tested in their
 * listed order, and the first unmet one is returned as a FeatureGateError, which display() turns
 * into text. Rows with the same requirements point at one shared array.
 */
#include "rmi/proto/features.h"

#include <algorithm>
#include <array>

namespace kestrow::rmi {
namespace {

using Req = FeatureRequirement;

constexpr Req version(uint8_t v) { return Req{Req::Kind::RequiresMajorVersion, v}; }
constexpr Req option(SoftwareOptions o) { return Req{Req::Kind::RequiresSoftwareOption, 0, o}; }
// RequiresField reads only `field`; the option given here is never read for this kind.
constexpr Req field(std::string_view name) { return Req{Req::Kind::RequiresField, 0, SoftwareOptions::R921, name}; }

// The version comes before the option, so a version 4 controller that also lacks R921 is told only
// about the version.
constexpr std::array kAlim{version(5), option(SoftwareOptions::R921)};
constexpr std::array kToolOffset{version(4)};
// A local condition block is all five members or none.
constexpr std::array kLcb{field("LCBType"), field("LCBValue"), field("PortType"), field("portNumber"),
                          field("portValue")};
constexpr std::array kMrot{option(SoftwareOptions::R640), field("WristJoint")};
constexpr std::array kCall{version(4)};

// Member rules first, then the rules on packet names.
constexpr std::array kRows{
    FeatureRow{"ALIM", kAlim},        FeatureRow{"ALIMREG", kAlim},    FeatureRow{"ToolOffsetPRNumber", kToolOffset},
    FeatureRow{"LCBType", kLcb},      FeatureRow{"LCBValue", kLcb},    FeatureRow{"PortType", kLcb},
    FeatureRow{"portNumber", kLcb},   FeatureRow{"portValue", kLcb},   FeatureRow{"MROT", kMrot},
    FeatureRow{"FRC_Call", kCall},
};

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string FeatureGateError::display() const {
  switch (kind) {
    // The requirer is always written as 'unknown'.
    case Kind::MissingField: return row + ": Field '" + field + "' is missing, required by 'unknown'";
    case Kind::MajorVersionTooLow:
      return row + ": Requires major version " + std::to_string(major_version) + " or higher";
    case Kind::MissingSoftwareOption: return row + ": Missing software option '" + std::string(records::enum_text(option)) + "'";
  }
  // Reached only for a kind outside the three enumerators.
  return row;
}

base::VoidResult<FeatureGateError> check_feature_gates(std::span<const std::string_view> present,
                                                       uint8_t major_version,
                                                       std::span<const SoftwareOptions> options) {
  using Kind = FeatureGateError::Kind;
  for (const FeatureRow& row : kRows) {
    // A row whose name is absent is skipped; a bare packet name can match only the FRC_Call row.
    if (!contains(present, row.name)) continue;
    const std::string name(row.name);
    for (const Req& req : row.requirements) {
      switch (req.kind) {
        case Req::Kind::RequiresMajorVersion:
          // Example: ALIM present and major_version 4: 4 < 5 gives "ALIM: Requires major version 5
          // or higher".
          if (major_version < req.major_version) {
            return FeatureGateError{Kind::MajorVersionTooLow, name, {}, req.major_version};
          }
          break;
        case Req::Kind::RequiresSoftwareOption:
          if (std::find(options.begin(), options.end(), req.option) == options.end()) {
            return FeatureGateError{Kind::MissingSoftwareOption, name, {}, 0, req.option};
          }
          break;
        case Req::Kind::RequiresField:
          // Example: with only LCBType present, its row finds LCBType, then fails on LCBValue, the
          // first member it lacks.
          if (!contains(present, req.field)) {
            return FeatureGateError{Kind::MissingField, name, std::string(req.field)};
          }
          break;
      }
    }
  }
  return {};
}

}  // namespace kestrow::rmi
