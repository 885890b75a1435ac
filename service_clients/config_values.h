// The values of a child device configuration as the operator types and
// reads them: interval in seconds, tx power level, event configurations by
// name, the register configuration text and periodic measurement on/off.
// Readers throw std::invalid_argument with a text for the operator. Plain
// functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database_service.pb.h"

namespace tessaro_sensor_agent::sensorctl {

// The range the agent applies; values outside it are clamped by the agent.
inline constexpr std::uint32_t kMinIntervalSeconds = 90;
inline constexpr std::uint32_t kMaxIntervalSeconds = 10800;
// What a child device runs before it is configured.
inline constexpr std::uint32_t kDefaultIntervalSeconds = 180;

// 1 to 4294967295 seconds.
std::uint32_t ParseIntervalSeconds(const std::string& text);
// Empty within the agent's range; otherwise the warning for the operator.
std::string IntervalWarning(std::uint32_t seconds);
// The interval the agent will use.
std::uint32_t EffectiveIntervalSeconds(std::uint32_t seconds);

// low, mid or high.
tessaro_sensor_grpc_service::TxPowerLevel ParseTxPowerLevel(const std::string& text);
std::string TxPowerLevelName(int level);

// Comma-separated event configuration names; "" or "none" is the empty list.
std::vector<tessaro_sensor_grpc_service::SensorEventConfig> ParseEventConfigList(
    const std::string& text);
std::string EventConfigName(int event_config);
std::string EventConfigListText(const tessaro_sensor_grpc_service::ChildDeviceConfig& config);

// A register list in the serial protocol's hexadecimal encoding, nothing
// after it; returned in upper case. The empty text is allowed (no registers).
std::string ParseRegisterConfigText(const std::string& text);

// on/off (also yes/no, true/false, 1/0).
bool ParseOnOff(const std::string& text, const char* what);

// The configuration the agent gives a child device that has none stored.
tessaro_sensor_grpc_service::ChildDeviceConfig DefaultChildDeviceConfig(std::uint32_t child_number);

}  // namespace tessaro_sensor_agent::sensorctl
