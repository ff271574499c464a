// Reads RMI test cases from stdin, one per line, fields separated by tabs, and answers each with
// its result followed by a line holding only "\x1e". Built and driven by test_rmi_model_native.py,
// so the reply decoders, error texts and capability rules, which Python reaches only through a
// controller, are tested on their own.
//
//   reply <json>                      read_reply: "error_id=N" and the text form, or the error
//   plain <hex>,<hex>,...             per text, the length of its start a JSON string holds as is
//   roads <hex of a line>             "flat" or "tree": the road read_reply_line takes; a
//                                     difference between the two roads' results is named instead
//   decode <union> <json>             one reply decoder alone: the text form or the error
//   record <name> <json>              a member record: its indented object or the error
//   connect <text>                    the handshake reply reader: its fields or the error
//   fanuc <id>                        the controller error's text
//   error <kind> [arg]                other error texts (serialization, utf8, send, send-copy)
//   gate <major> <options> <packet> <keys>   "ok" or the error text (lists comma-separated)

#include <string>
#include <vector>

#include "json/plain.h"
#include "json/reader.h"
#include "json/writer.h"
#include "rmi/errors.h"
#include "rmi/proto/features.h"
#include "rmi/proto/envelope.h"
#include "probe_util.h"

using namespace kestrow;
using namespace kestrow::rmi;

namespace {

template <class U>
std::string decode_as(const json::Value& v) {
  auto r = proto::decode_union<U>(v);
  if (!r) return "error: " + r.error().to_string();
  return json::write_pretty(proto::to_json(r.value()));
}

template <class R>
std::string record_as(const json::Value& v) {
  auto r = records::decode_record<R>(v);
  if (!r) return "error: " + r.error().to_string();
  return records::json_text(r.value());
}

std::string reply_text(const base::Result<ResponsePacket, json::Error>& r) {
  return r ? text_form(r.value()).value() : "error: " + r.error().to_string();
}

// A line read without a tree must read exactly as through one: the same members (places
// aside: the flat road keeps none), and the same reply or the same refusal.
std::string roads(const std::string& text) {
  auto tree = json::parse(text);
  const auto flat = json::read_flat_object(text);
  if (flat) {
    if (!tree || !tree.value().is_object()) return "flat, but the tree refuses it";
    const auto& members = tree.value().as_object().members();
    if (members.size() != flat->size()) return "member counts differ";
    for (size_t i = 0; i < members.size(); ++i) {
      const json::Member& a = members[i];
      const json::FlatMember& b = (*flat)[i];
      if (a.key != b.key) return "key " + std::to_string(i) + " differs";
      if (a.value.kind() != b.value.kind() || json::write_compact(a.value) != json::write_compact(b.value)) {
        return "value " + std::to_string(i) + " differs";
      }
    }
  }
  auto line = read_reply_line(text);
  if (tree) {
    auto by_tree = read_reply(tree.value());
    if (by_tree && (!line || text_form(line.value()).value() != reply_text(by_tree))) return "replies differ";
    if (!by_tree && line) return "the line road takes what the tree refuses";
  } else if (line) {
    return "the line road takes an unreadable text";
  }
  return flat ? "flat" : "tree";
}

std::string run(const std::vector<std::string>& f) {
  const std::string& cmd = f.at(0);
  if (cmd == "plain") {
    std::string out;
    for (const std::string& hex : probe::split(f.at(1), ',')) {
      const auto bytes = probe::bytes_of_hex(hex);
      out += std::to_string(json::plain_prefix(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) + " ";
    }
    return out;
  }
  if (cmd == "roads") {
    const auto bytes = probe::bytes_of_hex(f.at(1));
    return roads(std::string(bytes.begin(), bytes.end()));
  }
  if (cmd == "reply" || cmd == "decode" || cmd == "record") {
    auto value = json::parse(f.back());
    if (!value) return "parse error: " + value.error().to_string();
    const json::Value& v = value.value();
    if (cmd == "reply") {
      auto r = read_reply(v);
      if (!r) return "error: " + r.error().to_string();
      return "error_id=" + std::to_string(error_id(r.value())) + "\n" + text_form(r.value()).value();
    }
    const std::string& name = f.at(1);
    if (name == "CommunicationResponse") return decode_as<proto::communication::CommunicationResponse>(v);
    if (name == "CommandResponse") return decode_as<proto::commands::CommandResponse>(v);
    if (name == "Position") return record_as<proto::member_structs::Position>(v);
    if (name == "Configuration") return record_as<proto::member_structs::Configuration>(v);
    if (name == "FrameData") return record_as<proto::member_structs::FrameData>(v);
    if (name == "JointAngles") return record_as<proto::member_structs::JointAngles>(v);
    return "unknown name " + name;
  }
  if (cmd == "connect") {
    auto r = proto::communication::FrcConnectResponse::from_json(f.size() > 1 ? f.at(1) : "");
    if (!r) return "error: " + r.error().to_string();
    const auto& c = r.value();
    return std::to_string(c.error_id) + " " + std::to_string(c.port_number) + " " + std::to_string(c.major_version) +
           " " + std::to_string(c.minor_version);
  }
  if (cmd == "fanuc") return RmiError::fanuc(static_cast<uint32_t>(std::stoul(f.at(1)))).display();
  if (cmd == "error") {
    const std::string& kind = f.at(1);
    if (kind == "serialization-read") return RmiError::serialization(json::parse(f.at(2)).error()).display();
    if (kind == "serialization-write") return RmiError::serialization(json::Error{f.at(2)}).display();
    if (kind == "utf8") {
      const auto bytes = probe::bytes_of_hex(f.at(2));
      auto fault = check_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      return fault ? RmiError::invalid_utf8(*fault).display() : "ok";
    }
    if (kind == "send") return RmiError::send_failed(base::IoError::from_os(std::stoi(f.at(2)))).display();
    if (kind == "send-copy") return RmiError::send_failed(base::IoError::from_os(std::stoi(f.at(2)))).clone().display();
    if (kind == "never") return text_form(SendPacket(NeverPacket{})).error().to_string();
    return "unknown kind " + kind;
  }
  if (cmd == "gate") {
    std::vector<SoftwareOptions> options;
    for (const std::string& o : probe::split(f.at(2), ',')) {
      if (!o.empty()) options.push_back(static_cast<SoftwareOptions>(std::stoi(o.substr(1))));
    }
    std::vector<std::string> keys = probe::split(f.at(4), ',');
    std::vector<std::string_view> present(keys.begin(), keys.end());
    present.push_back(f.at(3));
    auto r = check_feature_gates(present, static_cast<uint8_t>(std::stoi(f.at(1))), options);
    return r ? "ok" : RmiError::feature_gate(r.error()).display();
  }
  return "unknown command " + cmd;
}

}  // namespace

int main() {
  probe::serve(run);
}
