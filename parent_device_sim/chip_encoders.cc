/*
 * Encodes physical values as raw sensor registers and records, beside each, what the receiver will
 * compute from them. An encoder scales its input to the chip's unit, rounds and limits it to the
 * field's range, appends the fields in wire order, and then converts the raw number back for the
 * record. The recorded value is therefore the one that survives rounding, not the one asked for.
 * The conversions back must follow the agent's arithmetic exactly, or comparisons with received
 * readings would drift apart.
 */
#include "parent_device_sim/chip_encoders.h"

#include <algorithm>
#include <cmath>

#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

using gateway_protocol::SensorId;
using gateway_protocol::SensorRegister;

// Event bytes of the registers.
constexpr unsigned char kEventValue = 0;
// Event ids have meaning only together with a sensor id, which is why several of these share the
// value 1.
constexpr unsigned char kEventBatteryAlert = 1;
constexpr unsigned char kEventBatteryVoltage = 2;
constexpr unsigned char kEventRssi = 255;
constexpr unsigned char kEventRepeaterLink = 1;
constexpr unsigned char kEventMagneticField = 1;
constexpr unsigned char kEventHighIlluminance = 1;
constexpr unsigned char kEventSingleTap = 1;

// Leaves the value for the encoder to append; the battery alert and the OPT3001 and ADXL343 events
// add none.
SensorRegister Register(SensorId sensor, unsigned char event_id) {
  SensorRegister reg;
  reg.id = static_cast<unsigned short>(sensor);
  reg.event_id = event_id;
  return reg;
}

// NaN is handled first because std::clamp would let it through and std::lround has no defined
// result for it. Limiting the value before rounding also keeps infinities and huge inputs within
// what lround can return.
long Clamp(double value, long low, long high) {
  if (std::isnan(value)) return low;
  return std::clamp(
      std::lround(std::clamp(value, static_cast<double>(low), static_cast<double>(high))), low,
      high);
}

short ToShort(double value) { return static_cast<short>(Clamp(value, -32768, 32767)); }
unsigned short ToUshort(double value) {
  return static_cast<unsigned short>(Clamp(value, 0, 65535));
}

// The agent's conversions, in its arithmetic, for the values the record
// promises.
double Si7021Temperature(unsigned short raw) {
  // Integer arithmetic in thousandths of a degree: 21965 / 8192 stands for 175.72 * 1000 / 65536.
  // The shift discards the fraction, and a floating-point formula would not reproduce that loss.
  // The largest product, 65532 * 21965, still fits in 32 bits.
  const unsigned int scaled = ((raw & 0xFFFCU) * 21965U) >> 13;
  return (static_cast<double>(scaled) - 46850.0) / 1000.0;
}
double Si7021Humidity(unsigned short raw) {
  // Works like the temperature, with 15625 / 8192 for 125 * 1000 / 65536. The formula reaches
  // below 0 and above 100 at the ends of the raw range, hence the clamp: raw 0 would give -6.
  const unsigned int scaled = ((raw & 0xFFFCU) * 15625U) >> 13;
  return std::clamp((static_cast<double>(scaled) - 6000.0) / 1000.0, 0.0, 100.0);
}
// The order of the multiplications is part of the result, since regrouping them can change the
// last bits of the double.
double Adxl343Acceleration(short raw) { return ((raw * 3.9) * 9.8) / 1000.0; }
// Interpolates between the endpoints after shifting each by its adjustment. With x1 = 0, y1 = 100,
// x2 = 5000 and y2 = 0 the slope is 0.98, so 2500 becomes (100 + 2450) / 100 = 25.5. Equal
// endpoints define no line and would divide by zero, so only y1 is added then.
double Ads1115Temperature(short measured, const Ads1115Calibration& c) {
  if (c.x1 == c.x2) return (static_cast<double>(measured) + c.y1) / 100.0;
  const double left = static_cast<double>(c.x1) + c.y1;
  const double right = static_cast<double>(c.x2) + c.y2;
  const double slope = (right - left) / (static_cast<double>(c.x2) - c.x1);
  return (left + (static_cast<double>(measured) - c.x1) * slope) / 100.0;
}

}  // namespace

EncodedRegister EncodeRssi(int dbm) {
  EncodedRegister out{Register(SensorId::kChildDevice, kEventRssi), false, {}};
  const signed char raw = static_cast<signed char>(Clamp(dbm, -128, 127));
  gateway_protocol::WriteData(out.reg.value, raw);
  // Taken from the limited value: a request for -200 sends and records -128.
  out.values.push_back({"rssi", static_cast<double>(raw)});
  return out;
}

EncodedRegister EncodeBatteryVoltage(double volts) {
  EncodedRegister out{Register(SensorId::kChildDevice, kEventBatteryVoltage), false, {}};
  const unsigned short raw = ToUshort(volts * 100.0);
  // Two zero bytes precede the voltage, so it starts at the third byte. The voltage itself has
  // steps of 0.01 V: 3.297 is sent as 330 and recorded as 3.3.
  gateway_protocol::WriteData(out.reg.value, static_cast<unsigned char>(0));
  gateway_protocol::WriteData(out.reg.value, static_cast<unsigned char>(0));
  gateway_protocol::WriteData(out.reg.value, raw);
  out.values.push_back({"battery-voltage", raw / 100.0});
  return out;
}

EncodedRegister EncodeBatteryAlert() {
  EncodedRegister out{Register(SensorId::kChildDevice, kEventBatteryAlert), true, {}};
  // The false marks an event without a value, so the 0.0 is not a measurement.
  out.values.push_back({"battery-alert-event", 0.0, false});
  return out;
}

EncodedRegister EncodeSi7021(double celsius, double relative_humidity) {
  EncodedRegister out{Register(SensorId::kSi7021, kEventValue), false, {}};
  // The chip's formulas: T = 175.72 * raw / 65536 - 46.85, RH = 125 * raw /
  // 65536 - 6; the two low bits are status bits.
  const unsigned short raw_t =
      static_cast<unsigned short>(ToUshort((celsius + 46.85) * 65536.0 / 175.72) & 0xFFFC);
  // The mask is applied after rounding and can lower the raw number by up to 3.
  const unsigned short raw_h =
      static_cast<unsigned short>(ToUshort((relative_humidity + 6.0) * 65536.0 / 125.0) & 0xFFFC);
  gateway_protocol::WriteData(out.reg.value, raw_t);
  gateway_protocol::WriteData(out.reg.value, raw_h);
  // Computed from the masked numbers. For 25 degrees the rounded raw value is 26797, the mask
  // makes it 26796, and the agent's arithmetic turns that into 24.997.
  out.values.push_back({"temperature-value", Si7021Temperature(raw_t)});
  out.values.push_back({"humidity-value", Si7021Humidity(raw_h)});
  return out;
}

EncodedRegister EncodeTmp117(double celsius) {
  EncodedRegister out{Register(SensorId::kTmp117, kEventValue), false, {}};
  // One digit is 1/128 of a degree, the 0.0078125 used below. 25 degrees gives 3200, or 0x0C80,
  // and converts back exactly.
  const short raw = ToShort(celsius * 128.0);
  gateway_protocol::WriteData(out.reg.value, raw);
  out.values.push_back({"temperature-value", raw * 0.0078125});
  return out;
}

EncodedRegister EncodeOpt3001(double lux) {
  EncodedRegister out{Register(SensorId::kOpt3001, kEventValue), false, {}};
  // lux = 0.01 * 2^E * R with a 12-bit mantissa: the smallest exponent
  // that holds the value keeps the most precision.
  const double hundredths = std::max(0.0, lux * 100.0);
  // The loop tests the rounded mantissa, because 4095.6 would round to 4096 and overflow the 12
  // bits. For 1000 lux, 100000 hundredths need exponent 5: 100000 / 32 = 3125, while exponent 4
  // would leave 6250.
  unsigned int exponent = 0;
  while (exponent < 11 && std::lround(hundredths / (1U << exponent)) > 4095) ++exponent;
  // The cap matters once the exponent has stopped at 11: brighter values are sent as 2048 * 4095
  // hundredths, that is 83865.6 lux.
  const unsigned int mantissa =
      static_cast<unsigned int>(std::min(4095L, std::lround(hundredths / (1U << exponent))));
  const unsigned short raw = static_cast<unsigned short>((exponent << 12) | mantissa);
  gateway_protocol::WriteData(out.reg.value, raw);
  out.values.push_back(
      {"illuminance-value", static_cast<double>((1U << exponent) * mantissa) / 100.0});
  return out;
}

EncodedRegister EncodeOpt3001Event(unsigned char event_id, bool detected) {
  EncodedRegister out{Register(SensorId::kOpt3001, event_id), true, {}};
  // The detection state travels in the register id, above the sensor number, and the value stays
  // empty.
  if (detected) out.reg.id |= 0x1000;
  out.values.push_back({event_id == kEventHighIlluminance ? "high-illuminance-detection-event"
                                                          : "low-illuminance-detection-event",
                        detected ? 1.0 : 0.0});
  return out;
}

EncodedRegister EncodeAdxl343(double x, double y, double z) {
  EncodedRegister out{Register(SensorId::kAdxl343, kEventValue), false, {}};
  // 3.9 mg per digit.
  constexpr double kMetresPerSecondSquaredPerDigit = 3.9 * 9.8 / 1000.0;
  // Dividing by the size of one digit inverts Adxl343Acceleration. 9.8 m/s² gives 256.41, is sent
  // as 256 and is recorded as about 9.784.
  const short raw[3] = {ToShort(x / kMetresPerSecondSquaredPerDigit),
                        ToShort(y / kMetresPerSecondSquaredPerDigit),
                        ToShort(z / kMetresPerSecondSquaredPerDigit)};
  // Two leading bytes that the agent skips.
  gateway_protocol::WriteData(out.reg.value, static_cast<unsigned char>(0));
  gateway_protocol::WriteData(out.reg.value, static_cast<unsigned char>(0));
  static const char* const kTypes[3] = {"acceleration-x-axis-value", "acceleration-y-axis-value",
                                        "acceleration-z-axis-value"};
  for (int axis = 0; axis < 3; ++axis) {
    gateway_protocol::WriteData(out.reg.value, raw[axis]);
    out.values.push_back({kTypes[axis], Adxl343Acceleration(raw[axis])});
  }
  return out;
}

EncodedRegister EncodeAdxl343Event(unsigned char event_id) {
  EncodedRegister out{Register(SensorId::kAdxl343, event_id), true, {}};
  out.values.push_back(
      {event_id == kEventSingleTap ? "single-tap-event" : "free-fall-event", 0.0, false});
  return out;
}

EncodedRegister EncodeMrms501a(unsigned char event_id, bool detected) {
  // Event 0 reports the current state, so it counts as a reading; any other id makes the register
  // an event.
  EncodedRegister out{Register(SensorId::kMrms501a, event_id), event_id != kEventValue, {}};
  // The raw byte and the recorded value run in opposite directions: a detected field is sent as 0
  // and recorded as 1.0.
  gateway_protocol::WriteData(out.reg.value, static_cast<unsigned char>(detected ? 0 : 1));
  out.values.push_back({event_id == kEventMagneticField ? "magnetic-field-detection-event"
                                                        : "magnetic-field-detection-value",
                        detected ? 1.0 : 0.0});
  return out;
}

EncodedRegister EncodeAds1115Pb36(double celsius, const Ads1115Calibration& c) {
  EncodedRegister out{Register(SensorId::kAds1115Pb36, kEventValue), false, {}};
  // The probe reads M; the agent corrects it along the line through the two
  // adjusted endpoints. Invert that line for the wanted temperature.
  double measured = celsius * 100.0 - c.y1;
  // Equal endpoints keep the plain offset computed above, matching the special case in
  // Ads1115Temperature.
  if (c.x1 != c.x2) {
    const double left = static_cast<double>(c.x1) + c.y1;
    const double right = static_cast<double>(c.x2) + c.y2;
    const double slope = (right - left) / (static_cast<double>(c.x2) - c.x1);
    // Solves the line for the measured value. With x1 = 0, y1 = 100, x2 = 5000 and y2 = 0, a
    // wanted 25.5 degrees gives (2550 - 100) / 0.98 = 2500.
    measured = c.x1 + (celsius * 100.0 - left) / slope;
  }
  // -32768 is the chip's range error; a real reading never has it.
  const short raw = static_cast<short>(Clamp(measured, -32767, 32767));
  // The order here is the wire order: the measurement, then both endpoints, each followed by its
  // adjustment, then w.
  for (short field : {raw, c.x1, c.y1, c.x2, c.y2, c.w}) {
    gateway_protocol::WriteData(out.reg.value, field);
  }
  out.values.push_back({"temperature-value", Ads1115Temperature(raw, c)});
  // The numbered names do not follow the wire order: 2 is w, 3 and 4 are the endpoints, 5 and 6
  // their adjustments. They are recorded as raw numbers, not divided by 100 as the temperature is.
  out.values.push_back({"temperature-adjustment-1-value", static_cast<double>(raw)});
  out.values.push_back({"temperature-adjustment-2-value", static_cast<double>(c.w)});
  out.values.push_back({"temperature-adjustment-3-value", static_cast<double>(c.x1)});
  out.values.push_back({"temperature-adjustment-4-value", static_cast<double>(c.x2)});
  out.values.push_back({"temperature-adjustment-5-value", static_cast<double>(c.y1)});
  out.values.push_back({"temperature-adjustment-6-value", static_cast<double>(c.y2)});
  return out;
}

EncodedRegister EncodeRepeaterLink(int rssi, int lqi) {
  EncodedRegister out{Register(SensorId::kRepeaterDevice, kEventRepeaterLink), false, {}};
  // The two bytes have different ranges: rssi is signed and limited to -128 to 127, lqi is
  // unsigned and limited to 0 to 255.
  const signed char raw_rssi = static_cast<signed char>(Clamp(rssi, -128, 127));
  const unsigned char raw_lqi = static_cast<unsigned char>(Clamp(lqi, 0, 255));
  gateway_protocol::WriteData(out.reg.value, raw_rssi);
  gateway_protocol::WriteData(out.reg.value, raw_lqi);
  gateway_protocol::WriteData(out.reg.value, static_cast<unsigned char>(0));
  gateway_protocol::WriteData(out.reg.value, static_cast<unsigned char>(0));
  out.values.push_back({"rssi", static_cast<double>(raw_rssi)});
  out.values.push_back({"lqi", static_cast<double>(raw_lqi)});
  return out;
}

std::string ValueText(const gateway_protocol::SensorRegister& reg) {
  // Copies the stored elements as characters without converting them, so an event register without
  // fields gives an empty text.
  return std::string(reg.value.begin(), reg.value.end());
}

}  // namespace tessaro_sensor_agent::parent_device_sim
