/*
 * Specializes the binding traits for the joint types. EnumOf gives JointType and JointFormat their
 * Python names, docstrings and member lists, and ClassOf points JointTemplate at the class spec
 * defined in joints_py.cpp. Each member number equals the value of the C++ enumerator with that
 * name.
 */
#pragma once
// Python classes JointType, JointFormat and JointTemplate.
#include "bind/enum.h"
#include "joints/joints.h"

namespace kestrow::bind {

template <>
struct EnumOf<joints::JointType> {
  static constexpr const char* kName = "JointType";
  static constexpr const char* kDoc =
      "An enum represnting the unit quantity for a joint and how to handle conversions between different "
      "formats.";
  // The pairs must stay in step with JointType: Linear 0, Rotary 1.
  static constexpr std::array<EnumMember, 2> kMembers{{{"Linear", 0}, {"Rotary", 1}}};
  static constexpr bool kStr = true;
};

template <>
struct EnumOf<joints::JointFormat> {
  static constexpr const char* kName = "JointFormat";
  static constexpr const char* kDoc =
      "An enum representing the format of joint data,\nwhich can be used to convert between different formats and "
      "units to determine the appropriate conversions for each joint.\n\nThis enum is often passed into the API's "
      "in this library to know how to return the information in the appropriate format\nhowever users have access "
      "to [JointFormat::convert_from] to convert between formats on their own data as well.";
  static constexpr std::array<EnumMember, 4> kMembers{
      {{"AbsRad", 0}, {"FanucRad", 1}, {"AbsDeg", 2}, {"FanucDeg", 3}}};
  static constexpr bool kStr = true;
  // Only JointFormat declares methods; its single method, convert_from, is listed in
  // joints_py.cpp.
  static std::span<const MethodSpec> methods();
};

template <>
struct ClassOf<joints::JointTemplate> {
  static const ClassSpec& spec();
};

}  // namespace kestrow::bind
