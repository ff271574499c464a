#pragma once
// Capability rules: some packet members are understood only by controllers of a sufficient major
// version or with a software option installed, and some only together with others. A packet that
// breaks a rule is refused before it is sent.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/record.h"

namespace kestrow::rmi {

/// Controller software options the rules know, by option number.
enum class SoftwareOptions : uint16_t { R921 = 921, R792 = 792, R640 = 640, R904 = 904, R806 = 806 };

}  // namespace kestrow::rmi

namespace kestrow::records {

// The option's text is its name, as error texts show it ("R921").
template <>
struct EnumTable<rmi::SoftwareOptions> {
  using E = rmi::SoftwareOptions;
  static constexpr const char* kName = "SoftwareOptions";
  static constexpr std::array<EnumRow<E>, 5> kRows{
      {{E::R921, "R921"}, {E::R792, "R792"}, {E::R640, "R640"}, {E::R904, "R904"}, {E::R806, "R806"}}};
};

}  // namespace kestrow::records

namespace kestrow::rmi {

/// One requirement of a rule.
struct FeatureRequirement {
  enum class Kind : uint8_t { RequiresMajorVersion, RequiresSoftwareOption, RequiresField };
  Kind kind;
  uint8_t major_version = 0;                       ///< RequiresMajorVersion
  SoftwareOptions option = SoftwareOptions::R921;  ///< RequiresSoftwareOption
  std::string_view field;                          ///< RequiresField
};

/// A rule: it applies to a packet in which `name` (a top-level key or the packet name) is present.
struct FeatureRow {
  std::string_view name;
  std::span<const FeatureRequirement> requirements;
};

/// The first rule a packet broke.
struct FeatureGateError {
  enum class Kind : uint8_t { MissingField, MajorVersionTooLow, MissingSoftwareOption };
  Kind kind;
  std::string row;       ///< the rule's name
  std::string field;     ///< MissingField
  uint8_t major_version = 0;
  SoftwareOptions option = SoftwareOptions::R921;

  /// "ALIM: Requires major version 5 or higher" and the like.
  std::string display() const;
};

/// Judges a packet: `present` holds its top-level keys followed by its packet name. The rules are
/// tested in order; the first broken requirement is the error.
base::VoidResult<FeatureGateError> check_feature_gates(std::span<const std::string_view> present,
                                                       uint8_t major_version,
                                                       std::span<const SoftwareOptions> options);

}  // namespace kestrow::rmi
