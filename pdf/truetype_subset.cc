/*
 * Cuts a TrueType font down to chosen glyphs with HarfBuzz and returns the new font's bytes, or
 * none on any failure. The font bytes are read in place, and each HarfBuzz object is held by a
 * unique_ptr that calls its destroy function, so every early return frees what was made.
 */
#include "pdf/truetype_subset.h"

#include <hb-subset.h>

#include <memory>

namespace {

template <typename T, void (*destroy)(T*)>
struct HbDeleter {
  void operator()(T* object) const { destroy(object); }
};
using Blob = std::unique_ptr<hb_blob_t, HbDeleter<hb_blob_t, hb_blob_destroy>>;
using Face = std::unique_ptr<hb_face_t, HbDeleter<hb_face_t, hb_face_destroy>>;
using SubsetInput = std::unique_ptr<hb_subset_input_t, HbDeleter<hb_subset_input_t, hb_subset_input_destroy>>;

// Tables that only text shaping reads; a PDF positions every glyph itself.
constexpr hb_tag_t shapingTables[] = {
    HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'), HB_TAG('B', 'A', 'S', 'E'),
    HB_TAG('J', 'S', 'T', 'F'), HB_TAG('M', 'A', 'T', 'H'), HB_TAG('k', 'e', 'r', 'n'), HB_TAG('m', 'o', 'r', 'x'),
    HB_TAG('m', 'o', 'r', 't'), HB_TAG('k', 'e', 'r', 'x'), HB_TAG('f', 'e', 'a', 't'), HB_TAG('t', 'r', 'a', 'k'),
};

bool hasTable(hb_face_t* face, hb_tag_t tag) {
  // A missing table comes back as an empty blob, so length 0 means absent.
  const Blob table(hb_face_reference_table(face, tag));
  return hb_blob_get_length(table.get()) > 0;
}

}  // namespace

std::optional<std::string> subsetTrueType(std::string_view font, const std::set<unsigned>& glyphs) {
  Blob blob(hb_blob_create_or_fail(font.data(), static_cast<unsigned>(font.size()), HB_MEMORY_MODE_READONLY, nullptr,
                                   nullptr));
  // The size is cast to unsigned, so a font over 4 GiB gets a shorter blob, and the length check
  // rejects it.
  if (!blob || font.size() != hb_blob_get_length(blob.get())) return std::nullopt;
  const Face face(hb_face_create(blob.get(), 0));
  // Data HarfBuzz cannot parse gives a face with no glyphs.
  const unsigned glyphCount = hb_face_get_glyph_count(face.get());
  if (glyphCount == 0 || !hasTable(face.get(), HB_TAG('g', 'l', 'y', 'f')) ||
      !hasTable(face.get(), HB_TAG('l', 'o', 'c', 'a')))
    return std::nullopt;

  const SubsetInput input(hb_subset_input_create_or_fail());
  if (!input) return std::nullopt;
  hb_set_t* keep = hb_subset_input_glyph_set(input.get());
  hb_set_add(keep, 0);
  for (const unsigned glyph : glyphs) {
    // With glyphCount 300, id 300 and above are skipped.
    if (glyph < glyphCount) hb_set_add(keep, glyph);
  }
  hb_set_t* drop = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (const hb_tag_t tag : shapingTables) hb_set_add(drop, tag);
  // RETAIN_GIDS keeps every glyph id, leaving dropped glyphs as empty slots. NOTDEF_OUTLINE keeps
  // glyph 0's outline.
  hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NOTDEF_OUTLINE);

  const Face subset(hb_subset_or_fail(face.get(), input.get()));
  if (!subset) return std::nullopt;
  const Blob result(hb_face_reference_blob(subset.get()));
  unsigned length = 0;
  const char* data = hb_blob_get_data(result.get(), &length);
  if (length == 0) return std::nullopt;
  return std::string(data, length);
}
