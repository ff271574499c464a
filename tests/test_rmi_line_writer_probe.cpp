// The probe of test_rmi_line_writer.py: the wire line written straight from records against the
// value tree's compact text, over every packet of every union.
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "json/writer.h"
#include "rmi/proto/envelope.h"
#include "probe_util.h"

using namespace kestrow;
using namespace kestrow::rmi;

namespace {

template <class T>
void fill(T& v, unsigned seed);

// Partial specialization lets `fill` tell a `std::optional` member apart from its payload type.
template <class T>
constexpr bool kOptional = false;
template <class T>
constexpr bool kOptional<std::optional<T>> = true;

template <class T>
void fill(T& v, unsigned seed) {
  // A third of the seeds leave the optional empty; the rest engage it and fill the payload with
  // seed / 3. For example, seed 7 engages it and fills the payload with seed 2.
  if constexpr (kOptional<T>) {
    if (seed % 3 == 0) {
      v.reset();
    } else {
      v.emplace();
      fill(*v, seed / 3);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    v = seed % 2 == 1;
  } else if constexpr (std::is_integral_v<T>) {
    // Bool is handled first because it is also integral. Other integers cycle through five values
    // by seed % 5, so seed 7 gives the type's maximum.
    const T values[] = {0, 1, std::numeric_limits<T>::max(), std::numeric_limits<T>::min(), 42};
    v = values[seed % 5];
  } else if constexpr (std::is_same_v<T, float>) {
    // Each float is picked by seed modulo the table size, so different seeds reach the signed
    // zero, NaN, infinities and extreme magnitudes.
    const float values[] = {0.0f, 0.1f, -20.25f, 100.5f, 1e20f, 1.5e-7f, -0.0f, NAN, INFINITY, -INFINITY,
                            16777216.0f, 123456789.0f, 3.4e38f, -1e15f, 1e-30f, 180.0f, 0.3333333f};
    v = values[seed % std::size(values)];
  } else if constexpr (std::is_same_v<T, std::string>) {
    // The four-byte constructor keeps the embedded NUL byte. Together with the escape characters
    // and non-ASCII bytes, this exercises string escaping on both paths.
    const std::string values[] = {"", "plain", "q\"b\\s/\n\r\t\b\f", std::string("\x00\x01\x1f\x7f", 4),
                                  "\xc3\xbcn"};
    v = values[seed % std::size(values)];
  } else if constexpr (records::Enumerated<T>) {
    const auto& rows = records::EnumTable<T>::kRows;
    v = rows[seed % rows.size()].code;
  } else {
    static_assert(records::Described<T>, "a field type the filler does not know");
    // Each field gets its own seed, seed * 7 + i * 13 + 1, so sibling fields differ. For example,
    // with seed 1, field 0 gets 8 and field 1 gets 21.
    unsigned i = 0;
    records::for_each_field<T>([&](const auto& f) {
      using F = std::remove_cvref_t<decltype(f)>;
      fill(v.*F::kMember, seed * 7 + i++ * 13 + 1);
    });
  }
}

// Writes the union's members straight into `out`; close() ends the object before the text is
// returned.
std::string by_writer(const auto& u) {
  std::string out;
  json::ObjectWriter w(out);
  proto::write_members(w, u);
  w.close();
  return out;
}

// Compares the two folds over every alternative of U and `seeds` fillings of each; prints the
// first difference, or how many packets agreed.
template <class U>
void compare(std::ostream& out, unsigned seeds, unsigned& agreed, unsigned& alternatives) {
  // An immediately invoked lambda folds over the alternatives' indices, running one block per
  // alternative in declaration order.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ([&] {
      using R = std::variant_alternative_t<I, U>;
      ++alternatives;
      for (unsigned seed = 0; seed < seeds; ++seed) {
        R record{};
        // Seed 0 keeps the value-initialized record; later seeds fill every field.
        if (seed > 0) fill(record, seed);
        const U u(std::in_place_index<I>, record);
        const std::string tree = json::write_compact(proto::to_json(u));
        const std::string line = by_writer(u);
        if (tree != line) {
          out << R::kName << " seed " << seed << "\ntree " << tree << "\nline " << line << "\n";
          // Leaves only this alternative's block, so the remaining seeds of this alternative are
          // skipped while the other alternatives still run and may print their own differences.
          return;
        }
        ++agreed;
      }
    }(), ...);
  }(std::make_index_sequence<std::variant_size_v<U>>{});
}

std::string unions() {
  std::ostringstream out;
  unsigned agreed = 0, alternatives = 0;
  compare<proto::communication::Communication>(out, 40, agreed, alternatives);
  compare<proto::commands::Command>(out, 40, agreed, alternatives);
  compare<proto::instructions::Instruction>(out, 40, agreed, alternatives);
  compare<proto::communication::CommunicationResponse>(out, 40, agreed, alternatives);
  compare<proto::commands::CommandResponse>(out, 40, agreed, alternatives);
  compare<proto::instructions::InstructionResponse>(out, 40, agreed, alternatives);
  // Summarizes only when every alternative agreed on all 40 seeds; any printed difference leaves
  // `agreed` short of that total.
  if (agreed == 40 * alternatives) out << "all agree over " << alternatives << " packets";
  return out.str();
}

// Each request through encode_request, twice in a row (its buffer is reused), against the tree of
// the same packet as numbered.
std::string requests() {
  std::ostringstream out;
  const SoftwareOptions all[] = {SoftwareOptions::R921, SoftwareOptions::R792, SoftwareOptions::R640,
                                 SoftwareOptions::R904, SoftwareOptions::R806};
  const Capabilities caps{255, all};
  uint32_t number = 0;
  unsigned sent = 0, refused = 0;
  // Counts a request that encode_request refuses as refused and stops checking that packet.
  auto check = [&](SendPacket packet) {
    for (int round = 0; round < 2; ++round) {
      auto request = encode_request(packet, caps, [&] { return ++number; });
      if (!request) {
        ++refused;
        return;
      }
      std::string tree;
      std::visit(
          [&](const auto& u) {
            // NeverPacket has no tree, so `tree` stays empty for it.
            if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(u)>, NeverPacket>) {
              tree = json::write_compact(proto::to_json(u));
            }
          },
          packet);
      // The request line must equal the compact tree text followed by CRLF.
      if (request.value().line != tree + "\r\n") {
        out << "differs\n" << request.value().line << tree << "\n";
        return;
      }
      ++sent;
    }
  };
  // Packs each alternative of union `U` into a SendPacket for seeds 0 to 7, with seed 0 as the
  // default record.
  auto each = [&]<class U>(std::type_identity<U>) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ([&] {
        using R = std::variant_alternative_t<I, U>;
        for (unsigned seed = 0; seed < 8; ++seed) {
          R record{};
          if (seed > 0) fill(record, seed);
          check(pack<SendPacket>(record));
        }
      }(), ...);
    }(std::make_index_sequence<std::variant_size_v<U>>{});
  };
  each(std::type_identity<proto::communication::Communication>{});
  each(std::type_identity<proto::commands::Command>{});
  each(std::type_identity<proto::instructions::Instruction>{});
  out << "sent " << sent << " refused " << refused;
  return out.str();
}

// Each stdin line names one whole check; its first field selects it.
std::string run(const std::vector<std::string>& fields) {
  if (fields.at(0) == "unions") return unions();
  if (fields.at(0) == "requests") return requests();
  return "unknown command " + fields.at(0);
}

}  // namespace

int main() { probe::serve(run); }
