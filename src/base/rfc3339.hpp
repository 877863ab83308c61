// RFC 3339 date-time texts ("1985-04-12T23:20:50.52Z", "1996-12-19T16:39:57-08:00").
#pragma once

#include "base/result.hpp"

#include <string_view>

namespace fw {

// Checks that the whole text is one RFC 3339 date-time: "T" and "Z" may be lower case, the
// fraction of a second has any number of digits, the day exists in its month (leap years
// counted) and a leap second falls on the last second of a UTC day. Fails with the reason
// ("month out of range", "unexpected character 'x' at position 5", "premature end of input").
Status check_rfc3339_date_time(std::string_view text);

} // namespace fw
