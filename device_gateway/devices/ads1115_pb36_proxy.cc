#include "device_gateway/devices/ads1115_pb36_proxy.h"

#include <limits>

#include "device_gateway/devices/register_value.h"
#include "device_gateway/gateway_protocol/field_codec.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

constexpr const char* kUnsupportedEvent = "ads115_pb36: : unsupported event: ";
constexpr const char* kTooShort = "ads115_pb36: : sensor register's value is too short";
// The front end's marker for a reading out of range.
constexpr short kRangeError = -32768;

// The fields of one register, in hundredths of a degree Celsius except the
// sixth field, whose meaning this agent does not know.
struct Reading {
  short measured;  // M
  short x1;        // left endpoint of the adjustment interval
  short y1;        // adjustment at x1
  short x2;        // right endpoint
  short y2;        // adjustment at x2
  short sixth;     // W, forwarded unchanged
};

// The measured value moved onto the line through (x1, x1 + y1) and
// (x2, x2 + y2), in °C.
double TemperatureOf(const Reading& r) {
  if (r.measured == kRangeError) {
    WriteLog(LogLevel::kWarning, "ads115_pb36: range error");
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (r.x1 > r.x2) {
    WriteLog(LogLevel::kInfo, "ads115_pb36: wrong temperature interval: [%d, %d]", r.x1, r.x2);
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (r.x1 == r.x2) {
    if (r.y1 == r.y2) {
      WriteLog(LogLevel::kInfo, "ads115_pb36: both adjustment values are same: %d", r.y1);
    }
    return (static_cast<double>(r.measured) + r.y1) / 100.0;
  }
  const double left = static_cast<double>(r.x1) + r.y1;
  const double right = static_cast<double>(r.x2) + r.y2;
  const double slope = (right - left) / (static_cast<double>(r.x2) - r.x1);
  if (r.measured < r.x1) {
    WriteLog(LogLevel::kWarning, "ads115_pb36: measured value is less than left endpoint: %d, %d",
             r.measured, r.x1);
  }
  return (left + (static_cast<double>(r.measured) - r.x1) * slope) / 100.0;
}

}  // namespace

void ADS1115_PB36Proxy::SetDefaultConfiguration() { EnablePeriodicMeasurement(true); }

void ADS1115_PB36Proxy::Convert(const SensorRegister& reg, std::list<SensorData>& out) const {
  if (reg.event_id != 0) {
    ThrowUnsupportedEvent(kUnsupportedEvent, reg.event_id);
  }
  RequireValueSize(reg, 12, kTooShort);
  Reading r;
  unsigned int pos = 0;
  ReadData(reg.value, pos, r.measured);
  ReadData(reg.value, pos, r.x1);
  ReadData(reg.value, pos, r.y1);
  ReadData(reg.value, pos, r.x2);
  ReadData(reg.value, pos, r.y2);
  ReadData(reg.value, pos, r.sixth);
  const SensorId id = sensor_id();
  out.push_back(SensorData::Double(id, SensorDataType::kTemperatureValue, TemperatureOf(r)));
  out.push_back(SensorData::Double(id, SensorDataType::kTemperatureAdjustment1Value, r.measured));
  out.push_back(SensorData::Double(id, SensorDataType::kTemperatureAdjustment2Value, r.sixth));
  out.push_back(SensorData::Double(id, SensorDataType::kTemperatureAdjustment3Value, r.x1));
  out.push_back(SensorData::Double(id, SensorDataType::kTemperatureAdjustment4Value, r.x2));
  out.push_back(SensorData::Double(id, SensorDataType::kTemperatureAdjustment5Value, r.y1));
  out.push_back(SensorData::Double(id, SensorDataType::kTemperatureAdjustment6Value, r.y2));
}

}  // namespace tessaro_sensor_agent::gateway_protocol
