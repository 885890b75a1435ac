// Out-of-line destructors give each exception class one home for its vtable.
#include "device_gateway/gateway_protocol/error.h"

namespace tessaro_sensor_agent::gateway_protocol {

Error::~Error() = default;
MalformedLineError::~MalformedLineError() = default;
CrcError::~CrcError() = default;
CancelRequest::~CancelRequest() = default;
TestFirmwareError::~TestFirmwareError() = default;
ParentDeviceHangUp::~ParentDeviceHangUp() = default;

}  // namespace tessaro_sensor_agent::gateway_protocol
