// The shape of the simulated network: which child numbers exist, their node
// IDs and serial numbers, which are repeaters, which reach the parent device
// through a repeater, and which chips each carries. Children come in groups
// of four: two sensor devices that talk to the parent device directly, a
// repeater, and a sensor device behind that repeater; the chip sets differ
// from group to group so that every chip appears. Pure functions.
#pragma once

#include <vector>

#include "parent_device_sim/random_source.h"
#include "parent_device_sim/simulated_child.h"

namespace tessaro_sensor_agent::parent_device_sim {

// Node IDs are the child number plus this offset, so that an agent that
// mixes up node IDs and child numbers shows it at once.
inline constexpr unsigned char kNodeIdOffset = 100;

// The layouts of child numbers 1 to `children` (at most 64, the most that a
// child number list can carry).
std::vector<ChildLayout> BuildNetworkLayout(unsigned int children, RandomSource random);

// The serial number of a child device: "SIMCHILD" and six digits.
std::string ChildSerialNumber(unsigned char child_number);

}  // namespace tessaro_sensor_agent::parent_device_sim
