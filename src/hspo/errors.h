#pragma once
// HspoError: the one way an HSPO call fails, and its fixed text. Starting the broker and
// registering a receiver both fail with it; hspo/py raises it as a RuntimeError.

#include <cstdint>
#include <string_view>

namespace kestrow::hspo {

/// The one failure Python sees from the broker: there is none (or its thread is gone).
enum class HspoError : uint8_t { BrokerNotInitialized };

/// The text of HspoError::BrokerNotInitialized.
inline constexpr std::string_view kBrokerNotInitializedText =
    "HSPO server not initialized. Please initialize the server before creating a driver.";

}  // namespace kestrow::hspo
