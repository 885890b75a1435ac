// Finds the child device that the operator names on the command line: by
// child number (digits only, 1 to 255, the numbers the agent uses) or by
// serial number, through the database service's records. One command's
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "database_service.pb.h"
#include "service_clients/database_client.h"

namespace tessaro_sensor_agent::sensorctl {

inline constexpr std::uint32_t kMaxChildNumber = 255;

struct ChildReference {
  std::optional<std::uint32_t> child_number;  // set when the text was a number
  std::string serial_number;                  // otherwise
};

// Throws std::invalid_argument for an empty text or a number out of range.
ChildReference ParseChildReference(const std::string& text);

struct ChildTarget {
  std::uint32_t child_number = 0;
  // The database's record of the device; absent for a number that no
  // device has joined with.
  std::optional<tessaro_sensor_grpc_service::ChildDevice> device;
};

// A serial number the database does not know throws Failure ("unknown
// child device"); a child number always resolves.
ChildTarget ResolveChild(DatabaseClient& database, const ChildReference& reference);

// "child 3 (SN0003)" or "child 3".
std::string DescribeChild(const ChildTarget& target);

}  // namespace tessaro_sensor_agent::sensorctl
