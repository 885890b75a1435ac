#include "device_gateway/gateway_protocol/parent_device_power.h"

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>

#include "device_gateway/platform/file.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

constexpr int kPinDirectoryTries = 10;
constexpr long long kPinDirectoryRetryMilliseconds = 100;
constexpr unsigned int kPowerPulseSeconds = 1;

std::string PinDirectory() {
  return std::string(kGpioDirectory) + "/gpio" + std::to_string(kParentDevicePowerPin);
}

void WriteGpioFile(const std::string& path, const std::string& value) {
  File file;
  file.Open(path.c_str(), OpenMode(OpenFlag::Write));
  file.WriteLine(value, '\n');
  file.Close();
}

// A missing directory is a failed test like an inaccessible one.
bool PinDirectoryExists(const std::string& directory) {
  try {
    return GetSystem().Access(directory.c_str());
  } catch (const std::system_error& e) {
    if (e.code().value() != ENOENT) throw;
    return false;
  }
}

// Exports the pin unless it already is, and waits until the kernel has
// created its directory.
void ExportPin(const std::string& directory) {
  try {
    WriteGpioFile(std::string(kGpioDirectory) + "/export", std::to_string(kParentDevicePowerPin));
  } catch (const std::system_error& e) {
    if (e.code().value() != EBUSY) throw;
    return;  // exported before: its directory is there
  }
  for (int tries = 1;; ++tries) {
    if (PinDirectoryExists(directory)) return;
    if (tries == kPinDirectoryTries) throw std::runtime_error("reached max the number of tries");
    GetSystem().SleepMilliseconds(kPinDirectoryRetryMilliseconds);
  }
}

enum class Sequence { kTurnOn, kTurnOff };

// Runs the steps of a sequence between its sleeps; a failure is logged with
// the exception's type name and text, and rethrown.
template <typename Steps>
void RunSteps(Sequence sequence, Steps&& steps) {
  try {
    steps();
  } catch (const std::exception& e) {
    const char* type_name = typeid(e).name();
    if (*type_name == '*') ++type_name;
    if (sequence == Sequence::kTurnOn) {
      WriteLog(LogLevel::kErr, "turn-on-parent-device-error(%ld): '%s': %s",
               static_cast<long>(__LINE__), type_name, e.what());
    } else {
      WriteLog(LogLevel::kErr, "turn-off-parent-device-error(%ld): '%s': %s",
               static_cast<long>(__LINE__), type_name, e.what());
    }
    throw;
  }
}

}  // namespace

void TurnOnParentDevice() {
  const std::string directory = PinDirectory();
  const std::string value = directory + "/value";
  RunSteps(Sequence::kTurnOn, [&] {
    ExportPin(directory);
    WriteGpioFile(directory + "/direction", "out");
    WriteGpioFile(value, "0");
  });
  // Off long enough for the device to reset, then on and time to boot.
  GetSystem().Sleep(kPowerPulseSeconds);
  RunSteps(Sequence::kTurnOn, [&] { WriteGpioFile(value, "1"); });
  GetSystem().Sleep(kPowerPulseSeconds);
  WriteLog(LogLevel::kNotice, "turned on parent device");
}

void TurnOffParentDevice() {
  const std::string directory = PinDirectory();
  RunSteps(Sequence::kTurnOff, [&] {
    ExportPin(directory);
    WriteGpioFile(directory + "/direction", "out");
    WriteGpioFile(directory + "/value", "0");
  });
  WriteLog(LogLevel::kNotice, "turned off parent device");
}

}  // namespace tessaro_sensor_agent::gateway_protocol
