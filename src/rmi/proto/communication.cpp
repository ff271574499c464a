/*
 * Parses the handshake reply by handing the whole text to the generic JSON document reader.
 */
#include "rmi/proto/communication.h"

#include "json/stream.h"

namespace kestrow::rmi::proto::communication {

base::Result<FrcConnectResponse, json::Error> FrcConnectResponse::from_json(std::string_view text) {
  return json::read_document<FrcConnectResponse>(text);
}

}  // namespace kestrow::rmi::proto::communication
