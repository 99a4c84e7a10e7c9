/*
 * Reads iCalendar text directly, without libical. unfoldedLines joins continuation lines.
 * textProperty tracks BEGIN/END depth to find a property of the outermost component and unescapes
 * its value. namedTimeZones collects every TZID parameter value. The helpers split a content line
 * into name, parameters and value, and treat ';' and ':' inside double quotes as plain characters.
 */
#include "calendar/ical_text.h"

#include <glib.h>

namespace {

// Where a content line's value starts: after the first colon outside a
// quoted parameter value.
std::size_t valueStart(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Quotes toggle, so in 'DTSTART;TZID="a:b":20261208' the value starts after the colon that
    // follows the closing quote.
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) return i + 1;
  }
  return std::string_view::npos;
}

std::string unescaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end is kept as is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    const char next = value[++i];
    // "\n" and "\N" become a newline; any other escaped character stands for itself, so "\," gives
    // "," and "\\" gives "\".
    out.push_back(next == 'n' || next == 'N' ? '\n' : next);
  }
  return out;
}

bool startsWithName(std::string_view line, std::string_view name) {
  // The name must be followed by ':' or ';', so "ENDX:" is not END; the comparison ignores ASCII
  // case.
  if (line.size() <= name.size() || g_ascii_strncasecmp(line.data(), name.data(), name.size()) != 0) return false;
  return line[name.size()] == ':' || line[name.size()] == ';';
}

// The parameters of a content line: what lies between its name and the
// colon before its value.
std::string_view parameters(std::string_view line) {
  const std::size_t semicolon = line.find(';');
  const std::size_t colon = line.find(':');
  // A semicolon after the first colon belongs to the value, as in "SUMMARY:a;b", so the line has
  // no parameters.
  if (semicolon == std::string_view::npos || (colon != std::string_view::npos && colon < semicolon)) return {};
  std::size_t end = valueStart(line);
  // Without a value colon, end is set one past the line, so the substring runs to the end of the
  // line.
  if (end == std::string_view::npos) end = line.size() + 1;
  // The result keeps its leading ';'; namedTimeZones strips one before each parameter.
  return line.substr(semicolon, end - 1 - semicolon);
}

}  // namespace

std::vector<std::string> unfoldedLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A continuation line loses its first blank and joins the previous line. If the text starts
    // with one, it stays a line of its own.
    if (!lines.empty() && !line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      lines.back().append(line.substr(1));
    } else {
      lines.emplace_back(line);
    }
    // At the last line, end equals the text size, so at moves past it and the loop stops.
    at = end + 1;
  }
  return lines;
}

std::optional<std::string> textProperty(std::string_view text, std::string_view name) {
  // The outermost component sits at depth 1, so properties of nested components such as VALARM, at
  // depth 2, are skipped.
  int depth = 0;
  for (const std::string& line : unfoldedLines(text)) {
    if (startsWithName(line, "BEGIN")) {
      ++depth;
    } else if (startsWithName(line, "END")) {
      --depth;
    } else if (depth == 1 && startsWithName(line, name)) {
      const std::size_t start = valueStart(line);
      // A matching line without a value colon is passed over, and the search goes on.
      if (start != std::string_view::npos) return unescaped(std::string_view(line).substr(start));
    }
  }
  return std::nullopt;
}

std::set<std::string> namedTimeZones(std::string_view text) {
  std::set<std::string> named;
  for (const std::string& line : unfoldedLines(text)) {
    std::string_view rest = parameters(line);
    while (!rest.empty()) {
      rest.remove_prefix(1);  // the ';'
      bool quoted = false;
      std::size_t end = 0;
      while (end < rest.size() && (quoted || rest[end] != ';')) {
        if (rest[end] == '"') quoted = !quoted;
        ++end;
      }
      const std::string_view parameter = rest.substr(0, end);
      rest.remove_prefix(end);
      // The parameter must be longer than "TZID=", so an empty value is skipped. A quoted value
      // loses its quotes below.
      if (parameter.size() <= 5 || g_ascii_strncasecmp(parameter.data(), "TZID=", 5) != 0) continue;
      std::string_view value = parameter.substr(5);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (!value.empty()) named.emplace(value);
    }
  }
  return named;
}
