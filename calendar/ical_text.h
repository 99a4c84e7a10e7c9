// What vantro-calendar reads from iCalendar text itself rather than through
// libical: exact text values (libical's parser strips their blanks) and the
// TZIDs a component names.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The content lines of `text` with folded lines joined (RFC 5545 3.1).
std::vector<std::string> unfoldedLines(std::string_view text);

// The value of the first `name` property of the outermost component in
// `text` (an iCalendar component), unescaped; none when absent.
std::optional<std::string> textProperty(std::string_view text, std::string_view name);

// Every TZID parameter value in `text`.
std::set<std::string> namedTimeZones(std::string_view text);
