#pragma once
// The controller's data ports: which SNPX segment each of the eighteen kinds lives in, what its
// elements are, and which address an index stands for. Reads and writes of a port use the same
// rule, so they address the same point.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "hmi/errors.h"
#include "records/record.h"

namespace kestrow::hmi::proto::ports {

/// The eighteen kinds, 0 to 17 (hmi._DataPortVariants).
enum class DataPortVariants : uint8_t {
  DigitalInput, DigitalOutput, RobotInput, RobotOutput, UopInput, UopOutput, SopInput, SopOutput,
  WeldInput, WeldOutput, WireStickInput, WireStickOutput, GroupInput, GroupOutput, AnalogInput,
  AnalogOutput, Register, Command,
};
inline constexpr size_t kPortKinds = 18;

/// What one element of a port is.
enum class Element : uint8_t { Bit, Word, Text };

/// Everything the client knows of one kind.
struct PortRule {
  std::string_view name;
  bool readable;
  bool writable;
  uint8_t segment;
  Element element;
  uint16_t base;      ///< first address of the kind's range
  bool from_one;      ///< index 1 is the first element (index 0 is refused)
};

inline constexpr std::array<PortRule, kPortKinds> kPorts{{
    {"DigitalInput", true, false, 0x48, Element::Bit, 0, false},
    {"DigitalOutput", true, true, 0x46, Element::Bit, 0, true},
    {"RobotInput", true, false, 0x48, Element::Bit, 5000, false},
    {"RobotOutput", true, true, 0x46, Element::Bit, 5000, true},
    {"UopInput", true, false, 0x48, Element::Bit, 6000, false},
    {"UopOutput", true, true, 0x46, Element::Bit, 6000, true},
    {"SopInput", true, false, 0x48, Element::Bit, 7000, true},
    {"SopOutput", true, true, 0x46, Element::Bit, 7000, true},
    {"WeldInput", true, false, 0x48, Element::Bit, 8000, false},
    {"WeldOutput", true, true, 0x46, Element::Bit, 8000, true},
    {"WireStickInput", true, false, 0x48, Element::Bit, 8400, false},
    {"WireStickOutput", true, true, 0x46, Element::Bit, 8400, true},
    {"GroupInput", true, false, 0x0C, Element::Word, 0, false},
    {"GroupOutput", true, true, 0x0A, Element::Word, 0, true},
    {"AnalogInput", true, false, 0x0C, Element::Word, 1000, false},
    {"AnalogOutput", true, true, 0x0A, Element::Word, 1000, true},
    {"Register", true, true, 0x08, Element::Word, 0, true},
    {"Command", false, true, 0x38, Element::Text, 0, false},
}};

inline const PortRule& rule(DataPortVariants kind) { return kPorts[static_cast<size_t>(kind)]; }

/// One port as Python holds it (hmi.DataPort): no constructor and no attributes; Python code
/// only passes the eighteen constants on.
struct DataPortGeneric {
  bool readable = false;
  bool writable = false;
  DataPortVariants kind = DataPortVariants::DigitalInput;

  static constexpr const char* kName = "DataPort";
  static constexpr bool kReadOnly = true;
  static constexpr auto kFields = std::tuple{records::Field<&DataPortGeneric::readable>{},
                                             records::Field<&DataPortGeneric::writable>{},
                                             records::Field<&DataPortGeneric::kind>{}};
};

/// The values of one write, by element: bits (nonzero is set), 16-bit words or command texts.
using PortValues = std::variant<std::vector<uint8_t>, std::vector<int16_t>, std::vector<std::string>>;

/// What a read request asks for and where the caster finds the values in the reply.
struct ReadPlan {
  uint8_t segment;
  uint16_t address;
  uint16_t count;  ///< the frame's count field: bits or words
  uint16_t first;  ///< bit kinds: position of the first wanted bit in the first byte read (0-7)
};

/// What a write request carries.
struct WritePlan {
  uint8_t segment;
  uint16_t address;
  uint16_t count;  ///< bits, words or text bytes
  std::vector<uint8_t> data;
};

/// The read of `count` values from `index`. An index, count or covered address that does not fit
/// the frame's 16-bit fields is InvalidIntSize; index 0 of a kind counted from 1 is ZeroIndex.
/// Bit kinds read the whole bytes around the wanted bits (count 1 reads 1 bit).
base::Result<ReadPlan, HmiError> plan_read(DataPortVariants kind, size_t index, size_t count);

/// The write of `values` (whose element must be the kind's) from `index`, with the same
/// refusals as plan_read; a run or payload that does not fit the frame is InvalidIntSize too.
base::Result<WritePlan, HmiError> plan_write(DataPortVariants kind, size_t index, const PortValues& values);

}  // namespace kestrow::hmi::proto::ports

namespace kestrow::records {

template <>
struct EnumTable<hmi::proto::ports::DataPortVariants> {
  using E = hmi::proto::ports::DataPortVariants;
  static constexpr const char* kName = "_DataPortVariants";
  static constexpr std::array<EnumRow<E>, hmi::proto::ports::kPortKinds> kRows = [] {
    std::array<EnumRow<E>, hmi::proto::ports::kPortKinds> rows{};
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = {static_cast<E>(i), hmi::proto::ports::kPorts[i].name.data()};
    return rows;
  }();
};

}  // namespace kestrow::records
