// The number rule of every program's command line: a whole argument read as
// one floating-point number the way strtod reads it in the C locale.
#pragma once

#include <optional>
#include <string>

// The value of `text` when all of it is one number in the C locale's strtod
// syntax (sign, digits, fraction, exponent; hexadecimal floating point, "inf"
// and "nan" too), whatever the process locale is. Empty text, leading white
// space or anything left over after the number (trailing blanks included)
// gives none. Out-of-range values come back as strtod gives them (±inf or a
// value rounded towards zero); callers apply their own bounds.
std::optional<double> parseCNumber(const std::string& text);
