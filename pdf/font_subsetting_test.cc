// Font subsetting on PDFs shaped like WebKit's, around the system's DejaVu
// fonts: the glyphs drawn keep their ids and outlines, everything else in
// the file stays, and whatever cannot be accounted for is left whole.
#include "pdf/font_subsetting.h"

#include <gtest/gtest.h>

#include <map>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <set>

#include "pdf/font_fixtures.h"

namespace {

using namespace font_fixtures;

struct Opened {
  QPDF pdf;
  explicit Opened(const std::string& bytes) { pdf.processMemoryFile("test", bytes.data(), bytes.size()); }

  // Each embedded font program by face name ("DejaVuSans"), decoded.
  std::map<std::string, std::string> programs() {
    std::map<std::string, std::string> found;
    for (auto& object : pdf.getAllObjects()) {
      if (!object.isDictionary() || !object.getKey("/FontFile2").isStream()) continue;
      auto file = object.getKey("/FontFile2");
      auto data = file.getStreamData();
      std::string program(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      EXPECT_EQ(file.getDict().getKey("/Length1").getIntValue(), static_cast<long long>(program.size()));
      found[object.getKey("/FontName").getName().substr(8)] = program;  // after "/AAAAAA+"
    }
    return found;
  }

  std::vector<std::string> pageContents() {
    std::vector<std::string> contents;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      auto data = page.getObjectHandle().getKey("/Contents").getStreamData();
      contents.emplace_back(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    return contents;
  }
};

TEST(FontSubsetting, KeepsTheDrawnGlyphsWithTheirIdsAndOutlinesAndNothingElse) {
  const std::string printed = webKitShapedPdf();
  const auto subset = subsetEmbeddedFonts(printed);
  ASSERT_TRUE(subset);
  EXPECT_LT(subset->size() * 10, printed.size());

  Opened before(printed), after(*subset);
  auto whole = before.programs();
  auto cut = after.programs();
  ASSERT_EQ(cut.size(), 2u);
  const std::map<std::string, std::set<unsigned>> drawn = {
      {"DejaVuSans", {std::begin(regularGlyphs), std::end(regularGlyphs)}},
      {"DejaVuSans-Bold", {std::begin(boldGlyphs), std::end(boldGlyphs)}}};
  for (const auto& [face, glyphs] : drawn) {
    SCOPED_TRACE(face);
    EXPECT_EQ(whole[face], dejaVu(face));
    EXPECT_LT(cut[face].size() * 20, whole[face].size());
    for (const unsigned glyph : glyphs) {
      EXPECT_EQ(outline(cut[face], glyph), outline(whole[face], glyph)) << "glyph " << glyph;
      EXPECT_NE(outline(cut[face], glyph).find('Z'), std::string::npos) << "glyph " << glyph << " has no outline";
    }
    EXPECT_EQ(outline(cut[face], 0), outline(whole[face], 0));  // .notdef stays
    EXPECT_NE(outline(whole[face], unusedGlyph).find('Z'), std::string::npos);
    EXPECT_EQ(outline(cut[face], unusedGlyph).find('Z'), std::string::npos);
  }
  EXPECT_EQ(after.pageContents(), before.pageContents());
}

TEST(FontSubsetting, LeavesWhatItCannotAccountForWhole) {
  const std::string printed = webKitShapedPdf();
  const struct Case {
    const char* name;
    std::string pdf;
    std::set<std::string> subset;  // the faces cut down; none: the PDF is left as it is
  } cases[] = {
      {"not a PDF", "%PDF-scripted", {}},
      {"truncated", printed.substr(0, printed.size() / 2), {}},
      {"a font also drawn with where glyph use is not traced",
       webKitShapedPdf({.annotationUsesRegular = true}),
       {"DejaVuSans-Bold"}},
      {"a font dictionary shared with a pattern", webKitShapedPdf({.patternSharesFonts = true}),
       {"DejaVuSans-Bold"}},
      {"glyphs mapped through a stream", webKitShapedPdf({.regularMappedByStream = true}), {"DejaVuSans-Bold"}},
      {"text in a form with its caller's font", webKitShapedPdf({.formInheritsFont = true}), {}},
      {"a shown string of half a glyph id", webKitShapedPdf({.oddString = true}), {}},
      {"a restore without its save", webKitShapedPdf({.unbalancedRestore = true}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = subsetEmbeddedFonts(c.pdf);
    if (c.subset.empty()) {
      EXPECT_FALSE(result);
      continue;
    }
    ASSERT_TRUE(result);
    for (const auto& [face, program] : Opened(*result).programs()) {
      EXPECT_EQ(program == dejaVu(face), c.subset.count(face) == 0) << face;
    }
  }
}

TEST(FontSubsetting, LeavesAPdfThatWouldGrowAsItIs) {
  // Found by pdf/font_subsetting_fuzz: the bold face shrinks by a few dozen
  // bytes (the regular face's data is damaged and stays), but written out
  // again the file would be larger than it was.
  const std::string pdf = readFile(FUZZ_CORPUS_DIR "/font_subsetting_fuzz/fault_grows_when_rewritten.pdf");
  ASSERT_FALSE(pdf.empty());
  EXPECT_FALSE(subsetEmbeddedFonts(pdf));
}

}  // namespace
