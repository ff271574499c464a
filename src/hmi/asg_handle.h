/*
 * Gives each of four small enumerations a name, a docstring and, for every member, its name and
 * the piece of text an ASG variable name is built from, through explicit specialisations of
 * Selector. piece_of looks a member up by using its numeric value as an index into kMembers. The
 * enumerators and the array entries therefore have to stay in the same order. Reordering one
 * without the other makes piece_of hand back another member's piece.
 */
#pragma once
// What an ASG registration can refer to besides a plain type: the alarm list, the kind of program
// task, and the integer and bit I/O signals. Each member carries the piece that the registered
// variable's name is built from.

#include <array>
#include <cstdint>

namespace kestrow::hmi::asg_handle {

// Values 0 to 5 index Selector<AlarmSource>::kMembers. Active is 0 and has an empty piece, so
// piece_of(AlarmSource::Active) gives "" and piece_of(AlarmSource::History) gives "E".
enum class AlarmSource : uint8_t { Active, History, PasswordLog, Motion, Application, System };
// Values 0 to 3 must line up with the GI, GO, AI and AO entries of
// Selector<IntIoSignal>::kMembers.
enum class IntIoSignal : uint8_t { GroupInput, GroupOutput, AnalogInput, AnalogOutput };
// Twelve members, values 0 to 11. For example, DigitalOutput is 1, so piece_of gives
// kMembers[1].piece, "DO".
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
// Default is 0 and, like AlarmSource::Active, maps to an empty piece.
enum class ProgramStatusKind : uint8_t { Default, MacroCaller, KarelCaller, MacroOrKarel };

/// One member: its name, and its piece of a variable name ("ALM[E1]", "DO[7]", "PRG[MK1]").
struct SelectorMember {
  // Spelled exactly as the enumerator in every specialisation.
  const char* name;
  // May be the empty string (AlarmSource::Active, ProgramStatusKind::Default), never null in the
  // shown tables.
  const char* piece;
};

/// Specialise per enumeration: kName, kDoc, and kMembers in value order (values from 0).
template <class E>
struct Selector;

template <>
struct Selector<AlarmSource> {
  static constexpr const char* kName = "AlarmSource";
  static constexpr const char* kDoc = "Source log from which to read alarms on the controller.";
  // The array size must equal the number of initialisers. A larger size would value-initialise the
  // extra entries to two null pointers.
  static constexpr std::array<SelectorMember, 6> kMembers{{{"Active", ""},
                                                           {"History", "E"},
                                                           {"PasswordLog", "P"},
                                                           {"Motion", "M"},
                                                           {"Application", "A"},
                                                           {"System", "S"}}};
};
template <>
struct Selector<IntIoSignal> {
  static constexpr const char* kName = "IntIoSignal";
  static constexpr const char* kDoc = "Integer (group/analog) I/O signal types available on a FANUC controller.";
  static constexpr std::array<SelectorMember, 4> kMembers{
      {{"GroupInput", "GI"}, {"GroupOutput", "GO"}, {"AnalogInput", "AI"}, {"AnalogOutput", "AO"}}};
};
template <>
struct Selector<BoolIoSignal> {
  static constexpr const char* kName = "BoolIoSignal";
  static constexpr const char* kDoc = "Boolean I/O signal types available on a FANUC controller.";
  static constexpr std::array<SelectorMember, 12> kMembers{{{"DigitalInput", "DI"},
                                                            {"DigitalOutput", "DO"},
                                                            {"RobotInput", "RI"},
                                                            {"RobotOutput", "RO"},
                                                            {"UopInput", "UI"},
                                                            {"UopOutput", "UO"},
                                                            {"SopInput", "SI"},
                                                            {"SopOutput", "SO"},
                                                            {"WeldInput", "WI"},
                                                            {"WeldOutput", "WO"},
                                                            {"WireStickInput", "WSI"},
                                                            {"WireStickOutput", "WSO"}}};
};
template <>
struct Selector<ProgramStatusKind> {
  static constexpr const char* kName = "ProgramStatusKind";
  static constexpr const char* kDoc = "The kind of program task to query status for.";
  static constexpr std::array<SelectorMember, 4> kMembers{
      {{"Default", ""}, {"MacroCaller", "M"}, {"KarelCaller", "K"}, {"MacroOrKarel", "MK"}}};
};

// No range check: the value must be one of E's enumerators. For example,
// BoolIoSignal::WireStickInput is 10, which gives kMembers[10].piece, "WSI".
template <class E>
constexpr const char* piece_of(E value) {
  return Selector<E>::kMembers[static_cast<std::size_t>(value)].piece;
}

}  // namespace kestrow::hmi::asg_handle
