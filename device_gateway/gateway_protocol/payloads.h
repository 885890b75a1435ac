// Every payload record of the serial protocol with its ReadData and
// WriteData, for code that dispatches over all message kinds.
#pragma once

#include "device_gateway/gateway_protocol/agent_payloads.h"
#include "device_gateway/gateway_protocol/child_device_joined_payload.h"
#include "device_gateway/gateway_protocol/child_device_payloads.h"
#include "device_gateway/gateway_protocol/parent_device_payloads.h"
#include "device_gateway/gateway_protocol/sensor_data_payload.h"
#include "device_gateway/gateway_protocol/sensor_register.h"
