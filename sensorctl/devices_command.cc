// `devices`: the platform device, the parent device and every child device
// the agent recorded in the database service, with each child's online state
// and the state of its configuration.
#include <argp.h>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "sensor_data_json/enum_names.h"
#include "sensor_data_json/sensor_names.h"
#include "sensorctl/commands.h"
#include "service_clients/database_client.h"
#include "service_clients/failure.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;

error_t ParseOption(int key, char*, struct argp_state* state) {
  switch (key) {
    case ARGP_KEY_INIT:
      // The input is itself a GlobalOptions here, so it goes to the child parser unchanged.
      state->child_inputs[0] = state->input;
      return 0;
    case ARGP_KEY_ARG:
      argp_error(state, "devices takes no arguments");
      return 0;
    default:
      return ARGP_ERR_UNKNOWN;
  }
}

std::string Firmware(const pb::FirmwareVersion& version) {
  return std::to_string(version.major()) + "." + std::to_string(version.minor());
}

void PrintParent(const std::optional<pb::ParentDevice>& parent) {
  if (!parent) {
    std::cout << "parent device: not recorded\n";
    return;
  }
  // A separate stream keeps the hex base, upper case and zero fill from sticking to std::cout,
  // where they would change later numbers. A PAN ID of 0x1A prints as "0x001A".
  std::ostringstream pan_id;
  pan_id << "0x" << std::uppercase << std::hex << std::setw(4) << std::setfill('0')
         << parent->pan_id();
  std::cout << "parent device: " << parent->serial_number() << ", firmware "
            << Firmware(parent->firmware_version()) << ", PAN ID " << pan_id.str()
            << ", channel group " << parent->channel_group_number() << "\n";
}

// The configuration state the agent last reported, by serial number.
std::map<std::string, int> ReportedStates(DatabaseClient& database) {
  std::map<std::string, int> states;
  for (const SqlRow& row :
       database.ExecuteSql("SELECT serial_number, state FROM current_child_device_config", {})) {
    // A null serial number is filed under the empty key; if a serial number occurs twice, the
    // later row wins.
    states[row.Text("serial_number").value_or("")] = static_cast<int>(row.Integer("state"));
  }
  return states;
}

// Takes the list by value because it sorts it in place; the caller moves its vector in. The serial
// column's width is worked out over all children before the heading is printed, so that heading
// and rows line up.
void PrintChildren(std::vector<pb::ChildDevice> children,
                   const std::map<std::string, int>& states) {
  if (children.empty()) {
    std::cout << "child devices: none recorded\n";
    return;
  }
  std::sort(children.begin(), children.end(),
            [](const pb::ChildDevice& a, const pb::ChildDevice& b) {
              return a.child_number() < b.child_number();
            });
  // Six is the length of the heading "SERIAL", the least this column needs. With a longest serial
  // number of 10 characters the column becomes 10 + 2 = 12 wide, the 2 being the gap to the next
  // column.
  std::size_t serial_width = 6;
  for (const pb::ChildDevice& child : children) {
    serial_width = std::max(serial_width, child.serial_number().size());
  }
  // std::left stays set on the stream, while std::setw holds for one output only and so is
  // repeated for each column.
  std::cout << "child devices: " << children.size() << "\n" << std::left;
  std::cout << "  " << std::setw(6) << "CHILD" << std::setw(static_cast<int>(serial_width) + 2)
            << "SERIAL" << std::setw(9) << "STATE" << std::setw(10) << "TYPE" << std::setw(10)
            << "FIRMWARE"
            << "CONFIGURATION\n";
  for (const pb::ChildDevice& child : children) {
    const auto state = states.find(child.serial_number());
    // A child without a reported state shows "-". The lookup uses find because the map is const,
    // and operator[] would insert.
    std::string configuration = state == states.end() ? "-" : ConfigStateName(state->second);
    // Zero stands for no repeater. The note goes into the last column, which has no fixed width,
    // so its length shifts nothing.
    if (child.repeater_child_number() != 0) {
      configuration += "  (via repeater " + std::to_string(child.repeater_child_number()) + ")";
    }
    std::cout << "  " << std::setw(6) << child.child_number()
              << std::setw(static_cast<int>(serial_width) + 2) << child.serial_number()
              << std::setw(9) << (child.online() ? "online" : "offline") << std::setw(10)
              << EnumShortName(*pb::NodeType_descriptor(), "NODE_TYPE_", child.node_type())
              << std::setw(10) << Firmware(child.firmware_version()) << configuration << "\n";
  }
}

}  // namespace

int RunDevicesCommand(int argc, char** argv, const GlobalOptions& global) {
  const struct argp argp = {nullptr,
                            ParseOption,
                            nullptr,
                            "Lists the platform, parent and child devices that the agent "
                            "recorded, with online state and configuration state.",
                            kGlobalOptionsChildren,
                            nullptr,
                            nullptr};
  // argp writes into its input, so the parse works on a copy of the const globals.
  GlobalOptions options = global;
  argp_parse(&argp, argc, argv, 0, nullptr, &options);

  // The four reads finish before the first line is printed, so an exception from one of them
  // leaves no partial listing on the output.
  DatabaseClient database(options.service_directory);
  const std::optional<pb::PlatformDevice> platform = database.GetPlatformDevice();
  const std::optional<pb::ParentDevice> parent = database.GetParentDevice();
  std::vector<pb::ChildDevice> children = database.GetChildDeviceAll();
  const std::map<std::string, int> states = ReportedStates(database);

  std::cout << "platform device: " << (platform ? platform->serial_number() : "not recorded")
            << "\n";
  PrintParent(parent);
  PrintChildren(std::move(children), states);
  return kExitOk;
}

}  // namespace tessaro_sensor_agent::sensorctl
