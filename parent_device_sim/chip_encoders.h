// Chip encoders: turn the physical values that the simulation wants a child
// device to report into the raw registers of its sensor chips (the inverse
// of the agent's conversions), and say which value each register stands for
// when converted the agent's way, rounding included. Those values go into
// the record of readings, so that a test can compare what the applications
// received with what was sent. Pure functions; any thread may call them.
#pragma once

#include <string>
#include <vector>

#include "device_gateway/gateway_protocol/sensor_id.h"
#include "device_gateway/gateway_protocol/sensor_register.h"

namespace tessaro_sensor_agent::parent_device_sim {

// One value or event that a register stands for. `type` is the printed
// name of the agent's data type ("temperature-value", "single-tap-event"
// ...); repeater link values are "rssi" and "lqi" of the repeater device.
struct IntendedValue {
  const char* type = "";
  double value = 0.0;
  bool has_value = true;  // false for events without a value
};

struct EncodedRegister {
  gateway_protocol::SensorRegister reg;
  bool is_event = false;  // an event register (tap, threshold, alert ...)
  std::vector<IntendedValue> values;
};

// Fixed calibration of an ADS1115 with PB36 probe, in hundredths of a degree.
struct Ads1115Calibration {
  short x1 = 0;     // left endpoint
  short y1 = 0;     // adjustment at the left endpoint
  short x2 = 5000;  // right endpoint
  short y2 = 0;     // adjustment at the right endpoint
  short w = 0;      // sixth field, forwarded unchanged by the agent
};

// Child device itself: rssi (event 255), battery voltage (event 2), battery
// alert (event 1).
EncodedRegister EncodeRssi(int dbm);
EncodedRegister EncodeBatteryVoltage(double volts);
EncodedRegister EncodeBatteryAlert();

EncodedRegister EncodeSi7021(double celsius, double relative_humidity);
EncodedRegister EncodeTmp117(double celsius);
EncodedRegister EncodeOpt3001(double lux);
// Event 1 (high) or 2 (low illuminance detection); `detected` goes into
// bits 12 to 15 of the register id.
EncodedRegister EncodeOpt3001Event(unsigned char event_id, bool detected);
// Accelerations in m/s².
EncodedRegister EncodeAdxl343(double x, double y, double z);
// Event 1 (single tap) or 3 (free fall).
EncodedRegister EncodeAdxl343Event(unsigned char event_id);
// Event 0 (state) or 1 (change event); the chip reads 0 while a field is
// detected.
EncodedRegister EncodeMrms501a(unsigned char event_id, bool detected);
EncodedRegister EncodeAds1115Pb36(double celsius, const Ads1115Calibration& calibration);
// Repeater link quality (event 1): rssi in dBm and lqi 0 to 255.
EncodedRegister EncodeRepeaterLink(int rssi, int lqi);

// The register's value text, e.g. "0C80" (for the record).
std::string ValueText(const gateway_protocol::SensorRegister& reg);

}  // namespace tessaro_sensor_agent::parent_device_sim
