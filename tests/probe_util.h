#pragma once
// The line protocol of the probe programs that native_probe.py builds: one case per line on stdin,
// fields separated by tabs, each answer followed by a line holding only "\x1e"; byte strings travel
// as lower-case hex.

#include <cstdint>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace probe {

/// The fields of `s`; a trailing separator gives a last, empty field (a case may end in "").
inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, sep)) out.push_back(item);
  if (!s.empty() && s.back() == sep) out.emplace_back();
  return out;
}

inline std::vector<uint8_t> bytes_of_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

inline std::string hex_of(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

/// Answers every line of stdin with `answer(fields)`, until stdin ends.
template <class Answer>
void serve(Answer answer) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << answer(split(line, '\t')) << "\n\x1e\n" << std::flush;
  }
}

}  // namespace probe
