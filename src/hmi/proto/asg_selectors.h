/*
 * Defines the enumerations that choose what an ASG registration reads besides a plain element
 * type: the alarm log, the I/O signal and the program task kind. Each enumeration is paired with a
 * table of name pieces in declaration order and an EnumTable of its members. Each piece table is
 * indexed by a member's value, so the enum order and the table order must stay in step. Adding a
 * member means adding its piece at the same position and a row to its EnumTable.
 */
#pragma once
// The selectors of an ASG registration that name something other than a plain type: the alarm
// list, the kind of program task, and the integer and bit I/O signals. Each member carries the
// piece of the "SETASG" variable name it stands for.

#include <array>
#include <cstdint>

#include "records/record.h"

namespace kestrow::hmi::proto::asg {

// Values 0 to 5 index kAlarmSourcePieces; Active maps to the empty piece, so it adds no letter to
// the name.
enum class AlarmSource : uint8_t { Active, History, PasswordLog, Motion, Application, System };
enum class IntIoSignal : uint8_t { GroupInput, GroupOutput, AnalogInput, AnalogOutput };
// Twelve members with values 0 to 11, in the order of kBoolIoPieces, so WireStickOutput (11) gives
// "WSO".
enum class BoolIoSignal : uint8_t {
  DigitalInput,
  DigitalOutput,
  RobotInput,
  RobotOutput,
  UopInput,
  UopOutput,
  SopInput,
  SopOutput,
  WeldInput,
  WeldOutput,
  WireStickInput,
  WireStickOutput,
};
// Default maps to an empty piece, and MacroOrKarel (3) gives "MK".
enum class ProgramStatusKind : uint8_t { Default, MacroCaller, KarelCaller, MacroOrKarel };

/// The piece of a registered variable's name each member gives ("ALM[E1]", "DO[7]", "PRG[MK1]"),
/// indexed by value.
inline constexpr std::array<const char*, 6> kAlarmSourcePieces{"", "E", "P", "M", "A", "S"};
// Each array's size equals its enumeration's member count, so indexing by any declared member
// stays in range.
inline constexpr std::array<const char*, 4> kIntIoPieces{"GI", "GO", "AI", "AO"};
inline constexpr std::array<const char*, 12> kBoolIoPieces{"DI", "DO", "RI", "RO", "UI", "UO",
                                                           "SI", "SO", "WI", "WO", "WSI", "WSO"};
inline constexpr std::array<const char*, 4> kProgramKindPieces{"", "M", "K", "MK"};

}  // namespace kestrow::hmi::proto::asg

namespace kestrow::records {

template <>
struct EnumTable<hmi::proto::asg::AlarmSource> {
  using E = hmi::proto::asg::AlarmSource;
  static constexpr const char* kName = "AlarmSource";
  static constexpr const char* kDoc = "Source log from which to read alarms on the controller.";
  static constexpr bool kStr = true;
  // Six rows, one per member, in the same order as the enum and its piece table.
  static constexpr std::array<EnumRow<E>, 6> kRows{{{E::Active, "Active"},
                                                    {E::History, "History"},
                                                    {E::PasswordLog, "PasswordLog"},
                                                    {E::Motion, "Motion"},
                                                    {E::Application, "Application"},
                                                    {E::System, "System"}}};
};
template <>
struct EnumTable<hmi::proto::asg::IntIoSignal> {
  using E = hmi::proto::asg::IntIoSignal;
  static constexpr const char* kName = "IntIoSignal";
  static constexpr const char* kDoc = "Integer (group/analog) I/O signal types available on a FANUC controller.";
  static constexpr bool kStr = true;
  static constexpr std::array<EnumRow<E>, 4> kRows{{{E::GroupInput, "GroupInput"},
                                                    {E::GroupOutput, "GroupOutput"},
                                                    {E::AnalogInput, "AnalogInput"},
                                                    {E::AnalogOutput, "AnalogOutput"}}};
};
template <>
struct EnumTable<hmi::proto::asg::BoolIoSignal> {
  using E = hmi::proto::asg::BoolIoSignal;
  static constexpr const char* kName = "BoolIoSignal";
  static constexpr const char* kDoc = "Boolean I/O signal types available on a FANUC controller.";
  static constexpr bool kStr = true;
  // Twelve rows in the same order as kBoolIoPieces, so row i and piece i describe the same member.
  static constexpr std::array<EnumRow<E>, 12> kRows{{{E::DigitalInput, "DigitalInput"},
                                                     {E::DigitalOutput, "DigitalOutput"},
                                                     {E::RobotInput, "RobotInput"},
                                                     {E::RobotOutput, "RobotOutput"},
                                                     {E::UopInput, "UopInput"},
                                                     {E::UopOutput, "UopOutput"},
                                                     {E::SopInput, "SopInput"},
                                                     {E::SopOutput, "SopOutput"},
                                                     {E::WeldInput, "WeldInput"},
                                                     {E::WeldOutput, "WeldOutput"},
                                                     {E::WireStickInput, "WireStickInput"},
                                                     {E::WireStickOutput, "WireStickOutput"}}};
};
template <>
struct EnumTable<hmi::proto::asg::ProgramStatusKind> {
  using E = hmi::proto::asg::ProgramStatusKind;
  static constexpr const char* kName = "ProgramStatusKind";
  static constexpr const char* kDoc = "The kind of program task to query status for.";
  static constexpr bool kStr = true;
  // Four rows, one per member, in the order of kProgramKindPieces.
  static constexpr std::array<EnumRow<E>, 4> kRows{{{E::Default, "Default"},
                                                    {E::MacroCaller, "MacroCaller"},
                                                    {E::KarelCaller, "KarelCaller"},
                                                    {E::MacroOrKarel, "MacroOrKarel"}}};
};

}  // namespace kestrow::records
