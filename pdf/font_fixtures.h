// Test fixtures for font subsetting: PDFs shaped like WebKit's output (each
// font a Type0 font over a CIDFontType2 with Identity-H encoding and an
// embedded whole TrueType program) built around the system's DejaVu fonts,
// and a way to compare glyph outlines between two font programs.
#pragma once

#include <hb.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>
#include <string_view>

namespace font_fixtures {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string dejaVu(const std::string& face) {
  return readFile("/usr/share/fonts/truetype/dejavu/" + face + ".ttf");
}

// Appends one drawing instruction (a letter and its points) to `drawn`.
inline void record(void* drawn, char instruction, std::initializer_list<float> points) {
  auto& text = *static_cast<std::string*>(drawn);
  text += instruction;
  for (const float value : points) {
    text += std::to_string(value);
    text += ' ';
  }
}

// The drawing instructions and the advance of one glyph, as text; no
// instructions for a glyph without outline (a closed path shows as 'Z').
inline std::string outline(std::string_view font, unsigned glyph) {
  hb_blob_t* blob =
      hb_blob_create(font.data(), static_cast<unsigned>(font.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* hbFont = hb_font_create(face);
  hb_draw_funcs_t* funcs = hb_draw_funcs_create();
  hb_draw_funcs_set_move_to_func(
      funcs,
      [](hb_draw_funcs_t*, void* out, hb_draw_state_t*, float x, float y, void*) {
        record(out, 'M', {x, y});
      },
      nullptr, nullptr);
  hb_draw_funcs_set_line_to_func(
      funcs,
      [](hb_draw_funcs_t*, void* out, hb_draw_state_t*, float x, float y, void*) {
        record(out, 'L', {x, y});
      },
      nullptr, nullptr);
  hb_draw_funcs_set_quadratic_to_func(
      funcs,
      [](hb_draw_funcs_t*, void* out, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
        record(out, 'Q', {cx, cy, x, y});
      },
      nullptr, nullptr);
  hb_draw_funcs_set_close_path_func(
      funcs, [](hb_draw_funcs_t*, void* out, hb_draw_state_t*, void*) { record(out, 'Z', {}); }, nullptr, nullptr);
  std::string drawn;
  hb_font_get_glyph_shape(hbFont, glyph, funcs, &drawn);
  record(&drawn, 'A', {static_cast<float>(hb_font_get_glyph_h_advance(hbFont, glyph))});
  hb_draw_funcs_destroy(funcs);
  hb_font_destroy(hbFont);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return drawn;
}

// What to put into the fixture besides its ordinary use of the fonts.
struct Quirks {
  bool annotationUsesRegular = false;  // an annotation's appearance draws with the regular face too
  bool formInheritsFont = false;       // a form shows text with the font its caller set
  bool regularMappedByStream = false;  // the regular face maps CIDs to glyphs through a stream
  bool oddString = false;              // a shown string that is not whole glyph ids
  bool unbalancedRestore = false;      // a Q without its q
  bool patternSharesFonts = false;     // page 1 fills with a pattern whose resources share its font dictionary
};

// Glyph ids the fixture draws: page 1 with the regular face (by Tj and TJ),
// page 2 with the bold face and, through a form XObject, the regular face.
inline const unsigned regularGlyphs[] = {36, 37, 38, 39, 72};
inline const unsigned boldGlyphs[] = {43, 44};
inline const unsigned unusedGlyph = 40;

// The file `pdf` makes.
inline std::string written(QPDF& pdf) {
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

inline QPDFObjectHandle embeddedFont(QPDF& pdf, const std::string& face, bool mappedByStream) {
  const std::string program = dejaVu(face);
  auto file = pdf.newStream(program);
  file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(program.size())));
  auto descriptor = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /FontDescriptor /FontName /AAAAAA+" + face +
      " /Flags 4 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729"
      " /StemV 80 >>"));
  descriptor.replaceKey("/FontFile2", file);
  auto cidFont = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /AAAAAA+" + face +
      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /CIDToGIDMap /Identity >>"));
  cidFont.replaceKey("/FontDescriptor", descriptor);
  if (mappedByStream) cidFont.replaceKey("/CIDToGIDMap", pdf.newStream(std::string(200, '\0')));
  auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont /AAAAAA+" +
                                                             face + " /Encoding /Identity-H >>"));
  font.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{cidFont}));
  return font;
}

inline QPDFObjectHandle page(QPDF& pdf, const std::string& content, QPDFObjectHandle resources) {
  auto dict = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"));
  dict.replaceKey("/Contents", pdf.newStream(content));
  dict.replaceKey("/Resources", resources);
  return dict;
}

// A two-page PDF drawing `regularGlyphs` with DejaVuSans and `boldGlyphs`
// with DejaVuSans-Bold, both embedded whole.
inline std::string webKitShapedPdf(const Quirks& quirks = {}) {
  QPDF pdf;
  pdf.emptyPDF();
  auto regular = embeddedFont(pdf, "DejaVuSans", quirks.regularMappedByStream);
  auto bold = embeddedFont(pdf, "DejaVuSans-Bold", false);

  auto fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/F1", regular);
  auto resources = QPDFObjectHandle::newDictionary();
  if (quirks.patternSharesFonts) {
    fonts = pdf.makeIndirectObject(fonts);
    auto patternResources = QPDFObjectHandle::newDictionary();
    patternResources.replaceKey("/Font", fonts);
    auto pattern = pdf.newStream("BT /F1 8 Tf 0 0 Td <0029> Tj ET");
    pattern.replaceDict(QPDFObjectHandle::parse(
        "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 >>"));
    pattern.getDict().replaceKey("/Resources", patternResources);
    auto patterns = QPDFObjectHandle::newDictionary();
    patterns.replaceKey("/P1", pattern);
    resources.replaceKey("/Pattern", patterns);
  }
  resources.replaceKey("/Font", fonts);
  const std::string first = std::string("q BT /F1 12 Tf 36 800 Td <00240025> Tj [<0026> -20 <0027>] TJ ET Q") +
                            (quirks.oddString ? " BT /F1 12 Tf <002400> Tj ET" : "") +
                            (quirks.unbalancedRestore ? " Q" : "") +
                            (quirks.patternSharesFonts ? " /Pattern cs /P1 scn 0 0 100 100 re f" : "");
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page(pdf, first, resources)), false);

  auto formFonts = QPDFObjectHandle::newDictionary();
  formFonts.replaceKey("/R", regular);
  auto formResources = QPDFObjectHandle::newDictionary();
  formResources.replaceKey("/Font", formFonts);
  auto form = pdf.newStream(quirks.formInheritsFont ? "BT <0048> Tj ET" : "BT /R 10 Tf 0 0 Td <0048> Tj ET");
  form.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 595 842] >>"));
  form.getDict().replaceKey("/Resources", formResources);
  auto secondFonts = QPDFObjectHandle::newDictionary();
  secondFonts.replaceKey("/F2", bold);
  auto xObjects = QPDFObjectHandle::newDictionary();
  xObjects.replaceKey("/X1", form);
  auto secondResources = QPDFObjectHandle::newDictionary();
  secondResources.replaceKey("/Font", secondFonts);
  secondResources.replaceKey("/XObject", xObjects);
  auto second = page(pdf, "BT /F2 14 Tf 36 700 Td (\\000+\\000,) ' ET /X1 Do", secondResources);
  if (quirks.annotationUsesRegular) {
    auto appearance = pdf.newStream("BT /A 9 Tf <0029> Tj ET");
    appearance.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 100 20] >>"));
    auto annotationFonts = QPDFObjectHandle::newDictionary();
    annotationFonts.replaceKey("/A", regular);
    auto annotationResources = QPDFObjectHandle::newDictionary();
    annotationResources.replaceKey("/Font", annotationFonts);
    appearance.getDict().replaceKey("/Resources", annotationResources);
    auto annotation = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /FreeText /Rect [0 0 100 20] /Contents (x) >>"));
    auto appearances = QPDFObjectHandle::newDictionary();
    appearances.replaceKey("/N", appearance);
    annotation.replaceKey("/AP", appearances);
    second.replaceKey("/Annots", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{annotation}));
  }
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(second), false);
  return written(pdf);
}

}  // namespace font_fixtures
