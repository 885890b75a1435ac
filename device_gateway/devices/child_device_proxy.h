// ChildDeviceProxy: the model of one child device's configuration and the
// converter of its sensor data. It handles the device's own registers (radio
// rssi, battery) and owns one proxy for each supported chip; the repeater's
// registers go to the shared RepeaterDeviceProxy. Every child device owns two
// of them (current and next configuration). Called under the lock of the
// child device set or on the gateway thread.
#pragma once

#include <list>

#include "device_gateway/devices/ads1115_pb36_proxy.h"
#include "device_gateway/devices/adxl343_proxy.h"
#include "device_gateway/devices/mrms501a_proxy.h"
#include "device_gateway/devices/opt3001_proxy.h"
#include "device_gateway/devices/sensor_proxy.h"
#include "device_gateway/devices/si7021_proxy.h"
#include "device_gateway/devices/tmp117_proxy.h"

namespace tessaro_sensor_agent::gateway_protocol {

class ChildDeviceProxy final : public SensorProxy {
 public:
  static constexpr unsigned char kEventNone = 0;
  static constexpr unsigned char kEventBatteryAlert = 1;
  static constexpr unsigned char kEventBatteryVoltage = 2;
  static constexpr unsigned char kEventRssi = 255;

  static constexpr unsigned int kDefaultIntervalOfMeasurementMs = 180000;
  static constexpr unsigned int kMinIntervalOfMeasurementMs = 10000;     // 10 s
  static constexpr unsigned int kMaxIntervalOfMeasurementMs = 10800000;  // 3 h
  static constexpr signed char kDefaultTxPowerDbm = 13;
  static constexpr signed char kMinTxPowerDbm = 7;
  static constexpr signed char kMaxTxPowerDbm = 13;

  ChildDeviceProxy() : SensorProxy(SensorId::kChildDevice) {}

  // Periodic measurement on, 180000 ms, 13 dBm; the chips are not touched.
  void SetDefaultConfiguration() override;
  // Only checks that the value decodes as a u32 interval and an s8 tx power:
  // interval, tx power and periodic measurement come from the dedicated
  // fields of a configuration (set_interval_of_measurement, ...).
  bool SetConfiguration(const SensorRegister& reg) override;
  // Event 0; 8 bytes: the interval in ms (0 while periodic measurement is
  // off), the tx power, three 0 bytes. Bit 15 of the id is always 0.
  SensorRegister GetConfiguration() const override;
  void Convert(const SensorRegister& reg, std::list<SensorData>& out) const override;

  // Itself for 0, the chip's proxy for 1 to 6, the shared repeater proxy for
  // 4094, null for every other id.
  virtual SensorProxy* GetSensorProxy(SensorId id);
  // Applies each register through GetSensorProxy; repeater registers are
  // skipped. False when some register had no proxy or was refused; the
  // others are applied all the same.
  virtual bool SetConfigurationList(const std::list<SensorRegister>& registers);
  // Seven registers: the device's own, then ADXL343, OPT3001, Si7021,
  // MRMS501A, TMP117, ADS1115_PB36.
  virtual std::list<SensorRegister> GetConfigurationList() const;

  // Own default configuration, then each chip's.
  void SetDefaultConfigurationAll();
  // Own flag and each chip's.
  void EnablePeriodicMeasurementAll(bool enable);
  // Clamped to 10000 .. 10800000 ms.
  void set_interval_of_measurement(unsigned int milliseconds);
  // Clamped to 7 .. 13 dBm.
  void set_tx_power_dbm(signed char dbm);
  unsigned int interval_of_measurement() const { return interval_of_measurement_ms_; }
  signed char tx_power_dbm() const { return tx_power_dbm_; }

  ADXL343Proxy& adxl343() { return adxl343_; }
  OPT3001Proxy& opt3001() { return opt3001_; }
  Si7021Proxy& si7021() { return si7021_; }
  MRMS501AProxy& mrms501a() { return mrms501a_; }
  TMP117Proxy& tmp117() { return tmp117_; }
  ADS1115_PB36Proxy& ads1115_pb36() { return ads1115_pb36_; }
  const ADXL343Proxy& adxl343() const { return adxl343_; }
  const OPT3001Proxy& opt3001() const { return opt3001_; }
  const Si7021Proxy& si7021() const { return si7021_; }
  const MRMS501AProxy& mrms501a() const { return mrms501a_; }
  const TMP117Proxy& tmp117() const { return tmp117_; }
  const ADS1115_PB36Proxy& ads1115_pb36() const { return ads1115_pb36_; }

 private:
  void ConvertBatteryVoltage(const SensorRegister& reg, std::list<SensorData>& out) const;
  void ConvertRssi(const SensorRegister& reg, std::list<SensorData>& out) const;

  unsigned int interval_of_measurement_ms_ = kDefaultIntervalOfMeasurementMs;
  signed char tx_power_dbm_ = kDefaultTxPowerDbm;
  ADXL343Proxy adxl343_;
  OPT3001Proxy opt3001_;
  Si7021Proxy si7021_;
  MRMS501AProxy mrms501a_;
  TMP117Proxy tmp117_;
  ADS1115_PB36Proxy ads1115_pb36_;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
