// Readers of the two scalar token kinds whose rules are more than a
// character class: numbers (integers and floating point, with underscores
// and exponents) and date-times (date, time, zone). They only look at the
// text they are given and never read past it. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "device_gateway/toml/value.h"

namespace toml {

// True when `text` starts like a date ("dddd-"), so that it must be read
// as a date-time rather than as a number.
bool looksLikeDate(std::string_view text);

// Reads a date-time at the start of `text`: a date "YYYY-MM-DD", optionally
// followed by 'T', 't' or a space and a time "hh:mm:ss[.fraction]", and then
// optionally by a zone, 'Z' or "+hh:mm" / "-hh:mm". A date alone is midnight
// UTC; a time without a zone is taken as UTC. Returns the number of
// characters used, or 0 when the text is malformed, names no real date or
// time, or lies outside the range of Time.
std::size_t scanDateTime(std::string_view text, Time* out);

// Reads all of `text` as a number: an optional sign, an integer part
// without leading zeros, an optional fraction and an optional exponent
// ('e' or 'E', optional sign), with single underscores allowed between
// digits. Without fraction and exponent it is a signed 64-bit integer,
// otherwise a double. False when the text is malformed or out of range.
bool scanNumber(std::string_view text, Value* out);

}  // namespace toml
