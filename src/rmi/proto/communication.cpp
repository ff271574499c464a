#include "rmi/proto/communication.h"

#include "json/reader.h"

namespace kestrow::rmi::proto::communication {

base::Result<FrcConnectResponse, json::Error> FrcConnectResponse::from_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::move(value).error();
  return records::decode_record<FrcConnectResponse>(value.value());
}

}  // namespace kestrow::rmi::proto::communication
