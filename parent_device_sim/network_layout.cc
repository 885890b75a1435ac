/*
 * Derives each child from its number alone, except for the calibration, which comes from the
 * random source. That source is a copy, so equal sources and counts give equal networks.
 */
#include "parent_device_sim/network_layout.h"

#include <cstdio>

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

using gateway_protocol::NodeType;
using gateway_protocol::SensorId;

constexpr unsigned int kGroupSize = 4;
constexpr unsigned int kRepeaterPlace = 2;  // third of each group
// Has to come directly after the repeater's place, because the child finds its repeater as its own
// number minus one.
constexpr unsigned int kBehindRepeaterPlace = 3;

// Chip sets by group parity and place in the group (the repeater has none).
const std::vector<SensorId> kChipSets[2][kGroupSize] = {
    {{SensorId::kSi7021, SensorId::kOpt3001, SensorId::kAdxl343},
     {SensorId::kTmp117, SensorId::kMrms501a},
     {},
     {SensorId::kSi7021, SensorId::kAds1115Pb36}},
    {{SensorId::kOpt3001, SensorId::kMrms501a},
     {SensorId::kSi7021, SensorId::kTmp117, SensorId::kAdxl343},
     {},
     {SensorId::kAds1115Pb36, SensorId::kOpt3001}},
};

}  // namespace

std::string ChildSerialNumber(unsigned char child_number) {
  char serial[16];
  // Eight letters, six digits and the terminating null take 15 of the 16 bytes; child 7 becomes
  // "SIMCHILD000007".
  std::snprintf(serial, sizeof serial, "SIMCHILD%06u", static_cast<unsigned int>(child_number));
  return serial;
}

std::vector<ChildLayout> BuildNetworkLayout(unsigned int children, RandomSource random) {
  std::vector<ChildLayout> layouts;
  for (unsigned int number = 1; number <= children && number <= 64; ++number) {
    // Child 7 is in group 1 at place 2, so it is a repeater with node ID 107. Child 8, at place 3,
    // reaches the parent device through it.
    const unsigned int group = (number - 1) / kGroupSize;
    const unsigned int place = (number - 1) % kGroupSize;
    ChildLayout layout;
    layout.child_number = static_cast<unsigned char>(number);
    layout.node_id = static_cast<unsigned char>(number + kNodeIdOffset);
    layout.serial_number = ChildSerialNumber(layout.child_number);
    layout.chips = kChipSets[group % 2][place];
    if (place == kRepeaterPlace) layout.node_type = NodeType::kRepeater;
    if (place == kBehindRepeaterPlace) {
      layout.repeater_child_number = static_cast<unsigned char>(number - 1);
    }
    // Each probe has its own calibration, in hundredths of a degree.
    layout.calibration.x1 = 0;
    layout.calibration.x2 = 5000;
    // Repeaters draw values too. Each child takes two draws in number order, so a larger network
    // leaves the calibration of the lower numbers unchanged.
    layout.calibration.y1 = static_cast<short>(random.Range(-50, 50));
    layout.calibration.y2 = static_cast<short>(random.Range(-50, 50));
    layout.calibration.w = 0;
    layouts.push_back(std::move(layout));
  }
  return layouts;
}

}  // namespace tessaro_sensor_agent::parent_device_sim
