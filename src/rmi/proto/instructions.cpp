/*
 * Clamps FrcLinearRelativeJRep's term value after construction, and writes or reads the sequence
 * number that every instruction and every reply holds.
 */
#include "rmi/proto/instructions.h"

#include <algorithm>

namespace kestrow::rmi::proto::instructions {

void FrcLinearRelativeJRep::after_new(FrcLinearRelativeJRep& r) {
  // Example: 0 becomes 1, 200 becomes 100.
  r.term_value = std::clamp<uint8_t>(r.term_value, 1, 100);
}

void set_sequence_id(Instruction& instruction, uint32_t id) {
  std::visit([id](auto& record) { record.sequence_id = id; }, instruction);
}

uint32_t sequence_id(const InstructionResponse& reply) {
  return std::visit([](const auto& record) { return record.sequence_id; }, reply);
}

}  // namespace kestrow::rmi::proto::instructions
