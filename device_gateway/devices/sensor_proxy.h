// SensorProxy: the agent's model of one sensor chip on one child device. It
// turns the chip's registers into SensorData records and holds the chip's
// configuration, which it reads from and writes to configuration registers.
// Not locked itself: the owner (ChildDeviceSet, or the gateway thread)
// serialises every call on the proxies of one child device.
#pragma once

#include <list>

#include "device_gateway/devices/sensor_data.h"
#include "device_gateway/gateway_protocol/sensor_id.h"
#include "device_gateway/gateway_protocol/sensor_register.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent::gateway_protocol {

// Bit of a configuration register's id that enables periodic measurement.
inline constexpr unsigned short kPeriodicMeasurementBit = 0x8000;

class SensorProxy : private NoCopy {
 public:
  virtual ~SensorProxy();

  // Event of the current configuration; 0 for chips without events.
  virtual unsigned char GetEventId() const;
  virtual void EnablePeriodicMeasurement(bool enable);
  virtual bool IsPeriodicMeasurementEnabled() const;
  // Chips with correction values override these two; the base has none.
  virtual void SetUsesCorrectionValue(bool uses);
  virtual bool UsesCorrectionValue() const;
  // Puts the configuration (never the corrections) back to the defaults.
  virtual void SetDefaultConfiguration() = 0;
  // Applies a configuration register. False, with nothing changed, when the
  // register is for another sensor or cannot be decoded; never throws. The
  // base takes the periodic-measurement flag from bit 15 of the id.
  virtual bool SetConfiguration(const SensorRegister& reg);
  // The configuration as a register: id = sensor id with bit 15 set while
  // periodic measurement is on, event GetEventId(), empty value.
  virtual SensorRegister GetConfiguration() const;
  // Appends the records that `reg` yields, each carrying this proxy's sensor
  // id, or throws Error with a fixed text (or the field reader's Error).
  // Allocates only the list nodes it appends.
  virtual void Convert(const SensorRegister& reg, std::list<SensorData>& out) const = 0;

  SensorId sensor_id() const { return sensor_id_; }

 protected:
  explicit SensorProxy(SensorId sensor_id) : sensor_id_(sensor_id) {}

  // True when bits 0 to 11 of the register's id name this proxy's sensor.
  bool IsForThisSensor(const SensorRegister& reg) const;
  // The register's periodic-measurement bit.
  static bool PeriodicBitOf(const SensorRegister& reg);
  // The configuration register's id for this proxy.
  unsigned short ConfigurationId() const;

 private:
  const SensorId sensor_id_;
  bool periodic_measurement_ = true;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
