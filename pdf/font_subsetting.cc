#include "pdf/font_subsetting.h"

#include <future>
#include <map>
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>
#include <vector>

#include "pdf/flate.h"
#include "pdf/quiet_pdf_reading.h"
#include "pdf/truetype_subset.h"

namespace {

// A font that can be subset (kept by the object number of its Type0 font).
struct Candidate {
  QPDFObjectHandle fontFile;
  std::set<unsigned> glyphs;  // the glyph ids the content streams draw
};

// The indirect objects that refer to each indirect object anywhere in the
// file, once per reference; the trailer counts as the null object.
class Referrers {
 public:
  explicit Referrers(QPDF& pdf) {
    for (auto& object : pdf.getAllObjects())
      visitDirect(object.isStream() ? object.getDict() : object, object.getObjGen());
    visitDirect(pdf.getTrailer(), QPDFObjGen());
  }
  const std::vector<QPDFObjGen>& operator[](QPDFObjGen object) const {
    static const std::vector<QPDFObjGen> none;
    const auto found = referrers_.find(object);
    return found == referrers_.end() ? none : found->second;
  }

 private:
  void visitDirect(QPDFObjectHandle object, QPDFObjGen holder) {
    if (object.isDictionary()) {
      for (auto& [key, value] : object.ditems()) visit(value, holder);
    } else if (object.isArray()) {
      for (auto& item : object.aitems()) visit(item, holder);
    }
  }
  void visit(QPDFObjectHandle& object, QPDFObjGen holder) {
    if (object.isIndirect()) {
      referrers_[object.getObjGen()].push_back(holder);
    } else {
      visitDirect(object, holder);
    }
  }

  std::map<QPDFObjGen, std::vector<QPDFObjGen>> referrers_;
};

bool isName(QPDFObjectHandle object, const char* name) { return object.isName() && object.getName() == name; }

// The font program of `font` when it is a font this can subset, else none.
// Each object on the way from the font to its program must be referred to
// once only, so that the program serves this font and no other.
QPDFObjectHandle subsettableProgram(QPDFObjectHandle font, const Referrers& referrers) {
  const auto onlyHere = [&](QPDFObjectHandle object) {
    return !object.isIndirect() || referrers[object.getObjGen()].size() == 1;
  };
  if (!isName(font.getKey("/Subtype"), "/Type0") || !isName(font.getKey("/Encoding"), "/Identity-H")) return {};
  auto descendants = font.getKey("/DescendantFonts");
  if (!descendants.isArray() || descendants.getArrayNItems() != 1) return {};
  auto cidFont = descendants.getArrayItem(0);
  if (!cidFont.isDictionary() || !isName(cidFont.getKey("/Subtype"), "/CIDFontType2") || !onlyHere(cidFont)) return {};
  auto mapping = cidFont.getKey("/CIDToGIDMap");
  if (!mapping.isNull() && !isName(mapping, "/Identity")) return {};
  auto descriptor = cidFont.getKey("/FontDescriptor");
  if (!descriptor.isDictionary() || !onlyHere(descriptor)) return {};
  auto program = descriptor.getKey("/FontFile2");
  if (!program.isStream() || !program.isIndirect() || !onlyHere(program)) return {};
  return program;
}

// Reads a content stream and adds the glyph ids that each text operator
// draws to the candidate font in use. With Identity-H, every two bytes of a
// shown string are one glyph id. Works on tokens, not parsed objects: only
// font selection, text showing and the graphics state stack matter here.
class GlyphCollector {
 public:
  GlyphCollector(QPDFObjectHandle fonts, std::map<QPDFObjGen, Candidate>& candidates)
      : fonts_(fonts), candidates_(candidates) {}

  // False when the stream does something whose glyph use cannot be traced:
  // shows text with a font set outside it, restores a state it never saved,
  // names a font that is not in its resources, or cannot be read.
  bool read(const std::string& content) {
    auto input = std::make_shared<BufferInputSource>("content", content);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    for (;;) {
      const auto token = tokenizer.readToken(input, "content", true);
      switch (token.getType()) {
        case QPDFTokenizer::tt_eof:
          return true;
        case QPDFTokenizer::tt_bad:
          return false;
        case QPDFTokenizer::tt_array_open:
          if (arrayDepth_++ == 0) operands_.push_back({QPDFTokenizer::tt_array_open, {}});
          break;
        case QPDFTokenizer::tt_array_close:
          if (arrayDepth_ == 0) return false;
          --arrayDepth_;
          break;
        case QPDFTokenizer::tt_string:
          if (arrayDepth_ == 1) {
            arrayStrings_.push_back(token.getValue());
          } else if (arrayDepth_ == 0) {
            operands_.push_back({token.getType(), token.getValue()});
          }
          break;
        case QPDFTokenizer::tt_word:
          if (arrayDepth_ != 0) return false;
          if (token.getValue() == "ID") {  // inline image data follows one white-space byte
            char white = 0;
            input->read(&white, 1);
            tokenizer.expectInlineImage(input);
          } else if (!apply(token.getValue())) {
            return false;
          }
          operands_.clear();
          arrayStrings_.clear();
          break;
        default:
          if (arrayDepth_ == 0) operands_.push_back({token.getType(), token.getValue()});
          break;
      }
    }
  }

 private:
  struct Operand {
    QPDFTokenizer::token_type_e type;
    std::string value;
  };

  bool apply(const std::string& op) {
    if (op == "q") {
      saved_.push_back(font_);
    } else if (op == "Q") {
      if (saved_.empty()) return false;
      font_ = saved_.back();
      saved_.pop_back();
    } else if (op == "Tf") {
      if (operands_.size() != 2 || operands_[0].type != QPDFTokenizer::tt_name || !fonts_.isDictionary()) return false;
      auto font = fonts_.getKey(operands_[0].value);
      if (!font.isDictionary()) return false;
      font_ = Font{true, font.isIndirect() ? font.getObjGen() : QPDFObjGen()};
    } else if (op == "Tj" || op == "'" || op == "\"") {
      if (operands_.empty() || operands_.back().type != QPDFTokenizer::tt_string) return false;
      return show(operands_.back().value);
    } else if (op == "TJ") {
      if (operands_.size() != 1 || operands_[0].type != QPDFTokenizer::tt_array_open) return false;
      for (const auto& text : arrayStrings_) {
        if (!show(text)) return false;
      }
    }
    return true;
  }

  bool show(const std::string& bytes) {
    if (!font_.known) return false;  // set outside this stream
    const auto candidate = candidates_.find(font_.object);
    if (candidate == candidates_.end()) return true;
    if (bytes.size() % 2 != 0) return false;
    for (size_t i = 0; i < bytes.size(); i += 2) {
      candidate->second.glyphs.insert(static_cast<unsigned char>(bytes[i]) << 8 |
                                      static_cast<unsigned char>(bytes[i + 1]));
    }
    return true;
  }

  struct Font {
    bool known = false;
    QPDFObjGen object;  // none for a direct font dictionary
  };

  QPDFObjectHandle fonts_;
  std::map<QPDFObjGen, Candidate>& candidates_;
  std::vector<Operand> operands_;
  std::vector<std::string> arrayStrings_;  // the strings of the array operand
  int arrayDepth_ = 0;
  Font font_;
  std::vector<Font> saved_;
};

// Traces glyph use through every page and every form XObject the pages
// draw, and records how the trace reached each candidate font: through
// which resource and font dictionaries, held by which pages and forms.
class GlyphTrace {
 public:
  explicit GlyphTrace(std::map<QPDFObjGen, Candidate>& candidates) : candidates_(candidates) {}

  // Reads the content of a page or form XObject; false when its glyph use
  // cannot be traced.
  bool read(QPDFPageObjectHelper content, QPDFObjGen owner, QPDFObjectHandle resources) {
    if (!traced_.insert(owner).second) return true;
    auto fonts = resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle::newNull();
    noteFonts(fonts, resources);
    std::string text;
    Pl_String sink("content", nullptr, text);
    content.pipeContents(&sink);
    return GlyphCollector(fonts, candidates_).read(text);
  }

  // True when everything that refers to `font`, or to a dictionary through
  // which the trace reached it, was read: no content the trace missed (a
  // pattern, an annotation, a Type 3 glyph) can draw with it.
  bool accountsFor(QPDFObjGen font, const Referrers& referrers) const {
    const auto readOnly = [&](QPDFObjGen object) {
      for (const auto& referrer : referrers[object]) {
        if (!traced_.count(referrer)) return false;
      }
      return true;
    };
    const auto holders = holders_.find(font);
    if (holders == holders_.end() || !readOnly(font)) return false;
    for (const auto& holder : holders->second) {
      if (!readOnly(holder)) return false;
    }
    return true;
  }

 private:
  void noteFonts(QPDFObjectHandle fonts, QPDFObjectHandle resources) {
    if (!fonts.isDictionary()) return;
    std::set<QPDFObjGen> holders;
    for (auto holder : {resources, fonts}) {
      if (holder.isIndirect()) {
        holders.insert(holder.getObjGen());
        traced_.insert(holder.getObjGen());
      }
    }
    for (auto& [name, font] : fonts.ditems()) {
      if (font.isIndirect() && candidates_.count(font.getObjGen()))
        holders_[font.getObjGen()].insert(holders.begin(), holders.end());
    }
  }

  std::map<QPDFObjGen, Candidate>& candidates_;
  std::set<QPDFObjGen> traced_;  // pages and forms read, and their indirect resource and font dictionaries
  std::map<QPDFObjGen, std::set<QPDFObjGen>> holders_;  // per candidate reached: its indirect holders
};

// Font programs larger than this are left alone (no font comes near it;
// a stream that claims to inflate beyond is not a font).
constexpr size_t largestFontProgram = 64 << 20;

// Starts inflating the font program `file` on a worker thread when it is
// plainly deflated (WebKit's are); otherwise decodes it here with qpdf.
// Main thread: qpdf objects are not thread-safe.
std::future<std::optional<std::string>> inflateLater(QPDFObjectHandle file) {
  auto dict = file.getDict();
  if (isName(dict.getKey("/Filter"), "/FlateDecode") && dict.getKey("/DecodeParms").isNull()) {
    auto raw = file.getRawStreamData();
    std::string compressed(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    auto length = dict.getKey("/Length1");
    const size_t expected = length.isInteger() && length.getIntValue() > 0 ? length.getUIntValueAsUInt() : 0;
    return std::async(std::launch::async, [compressed = std::move(compressed), expected] {
      return inflateZlib(compressed, expected, largestFontProgram);
    });
  }
  auto data = file.getStreamData(qpdf_dl_generalized);
  std::promise<std::optional<std::string>> decoded;
  decoded.set_value(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()));
  return decoded.get_future();
}

}  // namespace

std::optional<std::string> subsetEmbeddedFonts(std::string_view bytes) {
  try {
    QPDF pdf;
    readQuietly(pdf, bytes);
    if (pdf.isEncrypted()) return std::nullopt;

    const Referrers referrers(pdf);
    std::map<QPDFObjGen, Candidate> candidates;
    for (auto& object : pdf.getAllObjects()) {
      if (!object.isDictionary() || !isName(object.getKey("/Type"), "/Font")) continue;
      if (auto program = subsettableProgram(object, referrers); program.isInitialized())
        candidates[object.getObjGen()].fontFile = program;
    }
    if (candidates.empty()) return std::nullopt;

    // The font programs inflate on other threads while the pages are traced.
    std::map<QPDFObjGen, std::future<std::optional<std::string>>> programs;
    for (auto& [font, candidate] : candidates) programs[font] = inflateLater(candidate.fontFile);

    GlyphTrace trace(candidates);
    bool traced = true;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      traced = traced && trace.read(page, page.getObjectHandle().getObjGen(), page.getAttribute("/Resources", false));
      page.forEachFormXObject(true, [&](QPDFObjectHandle& form, QPDFObjectHandle&, const std::string&) {
        traced =
            traced && trace.read(QPDFPageObjectHelper(form), form.getObjGen(), form.getDict().getKey("/Resources"));
      });
    }
    if (!traced) return std::nullopt;

    bool changed = false;
    for (auto& [font, candidate] : candidates) {
      if (!trace.accountsFor(font, referrers)) continue;  // drawn elsewhere too
      const auto whole = programs[font].get();
      if (!whole) continue;
      const auto subset = subsetTrueType(*whole, candidate.glyphs);
      if (!subset || subset->size() >= whole->size()) continue;
      candidate.fontFile.replaceStreamData(*subset, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
      candidate.fontFile.getDict().replaceKey("/Length1",
                                              QPDFObjectHandle::newInteger(static_cast<long long>(subset->size())));
      changed = true;
    }
    if (!changed || pdf.anyWarnings()) return std::nullopt;

    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();  // compresses the new font programs; keeps other streams as they are
    if (pdf.anyWarnings()) return std::nullopt;
    const auto written = writer.getBufferSharedPointer();
    // A small saving in the fonts can be outweighed by writing the whole
    // file anew (qpdf's own layout, streams' lengths as objects).
    if (written->getSize() >= bytes.size()) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(written->getBuffer()), written->getSize());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
