"""The shared record descriptions where no protocol uses them yet: text signatures of parameters
with shown defaults, enumeration tables, and a record with no wire keys, which must build without
any JSON header. A probe is compiled from the headers and asked one case per line."""

import pytest

from native_probe import SRC, start_probe

PROBE = r"""
#include <iostream>
#include <string>

#include "records/record.h"

// A record without wire keys needs no JSON: this clashes with json::Value if it was included.
namespace kestrow::json {
int Value;
}

using namespace kestrow;

namespace demo {

// A binary packet: attributes only, no wire keys.
struct Status {
  uint32_t seq{};
  float speed{};
  std::optional<uint8_t> group;
  bool fast = false;
  uint8_t count = 3;

  static constexpr const char* kName = "Status";
  static constexpr auto kFields = std::tuple{
      records::Field<&Status::seq>{.prop = "seq"}, records::Field<&Status::speed>{.prop = "speed"},
      records::Field<&Status::group>{.prop = "group"}, records::Field<&Status::fast>{.prop = "fast"},
      records::Field<&Status::count>{.prop = "count", .setter = "n"}};
  static constexpr auto kParams = std::tuple{
      records::Param<&Status::speed>{"speed"}, records::Param<&Status::seq>{"seq"},
      records::Param<&Status::group>{"group"}, records::Param<&Status::fast>{"fast"},
      records::Param<&Status::count>{"count", records::Need::Optional, "3"}};
};

struct Empty {
  static constexpr const char* kName = "Empty";
  static constexpr auto kFields = std::tuple<>{};
  static constexpr auto kParams = std::tuple<>{};
};

enum class Mode : uint8_t { Off = 0, Slow = 4, Fast = 9 };

}  // namespace demo

namespace kestrow::records {
template <>
struct EnumTable<demo::Mode> {
  using E = demo::Mode;
  static constexpr const char* kName = "Mode";
  static constexpr std::array<EnumRow<E>, 3> kRows{{{E::Off, "Off"}, {E::Slow, "Slow", "slow"}, {E::Fast, "Fast"}}};
};
}  // namespace kestrow::records

static_assert(!records::is_required(std::get<2>(demo::Status::kParams)));
static_assert(records::enum_from_text<demo::Mode>("slow") == demo::Mode::Slow);

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "signature Status") std::cout << records::signature<demo::Status>() << "\n";
    if (line == "signature Empty") std::cout << records::signature<demo::Empty>() << "\n";
    if (line == "setters Status") {
      const char* sep = "";
      records::for_each_field<demo::Status>([&](const auto& f) { std::cout << sep << f.setter_name(); sep = " "; });
      std::cout << "\n";
    }
    if (line.rfind("text ", 0) == 0) {
      const int code = std::stoi(line.substr(5));
      std::cout << records::enum_text(static_cast<demo::Mode>(code)) << "\n";
    }
    if (line.rfind("from ", 0) == 0) {
      auto m = records::enum_from_text<demo::Mode>(line.substr(5));
      std::cout << (m ? std::to_string(static_cast<int>(*m)) : std::string("none")) << "\n";
    }
    std::cout << "\x1e" << std::endl;
  }
}
"""


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    work = tmp_path_factory.mktemp("records_probe")
    (work / "probe.cpp").write_text(PROBE)
    yield from start_probe(work, work / "probe.cpp", [])


CASES = [
    ("signature Status", "Status(speed, seq, group=None, fast=False, count=3)"),
    ("signature Empty", "Empty()"),
    ("setters Status", "seq speed group fast n"),  # a flag names its attribute too
    ("text 4", "slow"),           # a row's own wire text
    ("text 9", "Fast"),           # else its Python name
    ("text 5", "?"),              # a code no row has
    ("from slow", "4"),
    ("from Slow", "none"),        # the wire text, not the Python name, is read back
]


@pytest.mark.parametrize("ask, answer", CASES, ids=[c[0] for c in CASES])
def test_description(probe, ask, answer):
    assert probe(ask) == answer
