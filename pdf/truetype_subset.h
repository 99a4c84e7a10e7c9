// Cuts a TrueType font program down to some of its glyphs with HarfBuzz,
// keeping every glyph id, so that whatever refers to the font by glyph id
// (a PDF's content streams and width arrays) stays valid unchanged.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

// The font program `font` (an sfnt with TrueType outlines) holding only the
// outlines of `glyphs` (ids past the font's last glyph are ignored), of
// glyph 0 (.notdef, drawn for missing characters) and of the components
// they are built from; every other glyph id is kept but has no outline.
// Layout tables (GSUB, GPOS, GDEF, kern, ...), which only a text shaper
// reads, are dropped. None when `font` is not such a font or HarfBuzz
// cannot subset it. Thread-safe.
std::optional<std::string> subsetTrueType(std::string_view font, const std::set<unsigned>& glyphs);
