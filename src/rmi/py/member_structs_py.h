/*
 * Maps each RMI member enumeration, and the software-option codes, to a Python enum class. Each
 * EnumOf specialisation gives bind/enum.h a class name, an optional docstring and a fixed array of
 * member names paired with the integer each name stands for. The array's length is the member
 * count, so adding a member means changing both the template argument and the list. Whether a
 * class actually appears in the module is decided by the module's item list, not here.
 */
#pragma once
// Python classes of the RMI member enumerations and records. The records' classes come from
// their descriptions (rmi/py/packet_py.h); JointAngles adds its own constructor, as_array and
// text form.

#include <array>

#include "bind/enum.h"
#include "rmi/mod/features.h"
#include "rmi/proto/member_structs.h"

namespace kestrow::bind {

template <>
struct EnumOf<rmi::proto::member_structs::OnOff> {
  static constexpr const char* kName = "OnOff";
  // kDoc is null for every enumeration here except SpeedType.
  static constexpr const char* kDoc = nullptr;
  // ON is 0 and OFF is 1, so the integer value is not a truth value.
  static constexpr std::array<EnumMember, 2> kMembers{{{"ON", 0}, {"OFF", 1}}};
};

template <>
struct EnumOf<rmi::proto::member_structs::ApplicationType> {
  static constexpr const char* kName = "ApplicationType";
  static constexpr const char* kDoc = nullptr;
  static constexpr std::array<EnumMember, 4> kMembers{{{"Handling", 0}, {"Arc", 1}, {"Spot", 2}, {"Dispense", 3}}};
};

template <>
struct EnumOf<rmi::proto::member_structs::PalletizingMode> {
  static constexpr const char* kName = "PalletizingMode";
  static constexpr const char* kDoc = nullptr;
  // Declared for binding, but the module's item list has no entry for it, so it is not exposed.
  static constexpr std::array<EnumMember, 6> kMembers{
      {{"ZERODN", 0}, {"ZEROUP", 1}, {"PSPIDN", 2}, {"PSPIUP", 3}, {"MSPIDN", 4}, {"MSPIUP", 5}}};
};

template <>
struct EnumOf<rmi::proto::member_structs::LcbType> {
  static constexpr const char* kName = "LcbType";
  static constexpr const char* kDoc = nullptr;
  static constexpr std::array<EnumMember, 3> kMembers{{{"TB", 0}, {"DB", 1}, {"TA", 2}}};
};

template <>
struct EnumOf<rmi::proto::member_structs::PortType> {
  static constexpr const char* kName = "PortType";
  static constexpr const char* kDoc = nullptr;
  // PortType starts at 1, not 0: DOUT is 1 and ROUT is 2, and no member has 0.
  static constexpr std::array<EnumMember, 2> kMembers{{{"DOUT", 1}, {"ROUT", 2}}};
};

template <>
struct EnumOf<rmi::proto::member_structs::TermType> {
  static constexpr const char* kName = "TermType";
  static constexpr const char* kDoc = nullptr;
  static constexpr std::array<EnumMember, 3> kMembers{{{"FINE", 0}, {"CNT", 1}, {"CR", 2}}};
};

template <>
struct EnumOf<rmi::proto::member_structs::SpeedType> {
  static constexpr const char* kName = "SpeedType";
  static constexpr const char* kDoc =
      "Represents different types of speed measurements.\n"
      "\n"
      "This enum provides various units of speed that can be used\n"
      "to specify movement or duration in different contexts.\n"
      "\n"
      "# Variants\n"
      "\n"
      "* `MMSec` - Represents speed in millimeters per second (mm/sec).\n"
      "* `InchMin` - Represents speed in inches per second.\n"
      "* `Time` - Represents time in 0.1 second increments.\n"
      "* `MilliSeconds` - Represents time in milliseconds (0.001 seconds).";
  // The member names here are what Python sees; the docstring above is shown as written.
  static constexpr std::array<EnumMember, 4> kMembers{
      {{"MMSec", 0}, {"InchMin", 1}, {"TimeSec", 2}, {"MilliSeconds", 3}}};
};

template <>
struct EnumOf<rmi::SoftwareOptions> {
  static constexpr const char* kName = "SoftwareOptions";
  static constexpr const char* kDoc = nullptr;
  // The values are the option numbers themselves, not positions: R921 is 921, and the members are
  // not in numeric order.
  static constexpr std::array<EnumMember, 5> kMembers{
      {{"R921", 921}, {"R792", 792}, {"R640", 640}, {"R904", 904}, {"R806", 806}}};
};

}  // namespace kestrow::bind
