// WebKit's PDF backend embeds every font whole (a few hundred kilobytes per
// face) although a page draws only a few dozen of its glyphs. This rewrites
// such a PDF with each embedded TrueType font cut down to the glyphs that
// its pages draw, glyph ids unchanged, so that nothing else in the file has
// to change: the pages look the same and their text extracts the same.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The PDF `pdf` with its fonts subset, or none when there is nothing to gain
// or the file holds anything this cannot account for safely (it is not a
// well-formed PDF, it is encrypted, a font is used where glyph use is not
// traced, a text operator has no known font, ...). A font is subset only
// when it is a composite font (Type0) with Identity-H encoding over a
// CIDFontType2 with identity glyph mapping and an embedded TrueType program
// (FontFile2), and every reference to it comes from a resource dictionary of
// a page or form XObject whose content streams were read. Other fonts stay
// as they are. Never writes to stdout or stderr. Thread-safe.
std::optional<std::string> subsetEmbeddedFonts(std::string_view pdf);
