/*
 * Produces the console text one line per call, with a call counter as its only state.
 */
#include "parent_device_sim/test_firmware_console.h"

namespace tessaro_sensor_agent::parent_device_sim {

std::string TestFirmwareConsole::NextLine() {
  static const char* const kLines[] = {
      "TESSARO PARENT DEVICE TEST FIRMWARE 0.9",
      "RF SELF TEST CH 11 TX OK RX OK",
      "RF SELF TEST CH 18 TX OK RX OK",
      "RF SELF TEST CH 25 TX OK RX OK",
      "FLASH CHECK OK",
  };
  constexpr unsigned long kCount = sizeof kLines / sizeof kLines[0];
  // The banner once, then the self tests over and over.
  const unsigned long index = count_ == 0 ? 0 : 1 + (count_ - 1) % (kCount - 1);
  ++count_;
  return std::string(kLines[index]) + "\r\n";
}

}  // namespace tessaro_sensor_agent::parent_device_sim
