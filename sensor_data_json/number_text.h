// Strict readers of numbers typed by the operator: the whole text must be
// the number, with no blanks, signs where none belong, or trailing letters.
// They throw std::invalid_argument naming `what`. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace tessaro_sensor_agent::sensorctl {

// Decimal digits only, within [min, max].
std::uint64_t ParseUnsigned(const std::string& text, std::uint64_t min, std::uint64_t max,
                            const char* what);

// A finite decimal number such as "-0.25", "1e-3" or "+2".
double ParseFiniteDouble(const std::string& text, const char* what);

}  // namespace tessaro_sensor_agent::sensorctl
