// Lower-casing for matching text against lower-case patterns.
#pragma once

#include <string>
#include <string_view>

// `text` (UTF-8) with every character replaced by its Unicode default
// lower-case mapping, the same in every process locale: "I" becomes "i" even
// in a Turkish locale, KELVIN SIGN (U+212A) becomes "k", and U+0130 becomes
// "i" followed by U+0307. Bytes that are not valid UTF-8 are kept as they
// are. The context rule for a word-final capital sigma is left out: it only
// chooses between two non-ASCII forms.
std::string toLowerCase(std::string_view text);
