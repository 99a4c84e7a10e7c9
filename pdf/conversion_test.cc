// The status table and its orderings, with a scripted engine and clock.
#include "pdf/conversion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pdf/font_fixtures.h"
#include "pdf/scripted_platform.h"

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override { resetFiles(); }
  void TearDown() override { fs::remove_all(dir); }

  void resetFiles() {
    dir = fs::path(::testing::TempDir()) / ("conversion." + std::to_string(::getpid()) + "." +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "notes");
    std::ofstream(dir / "notes" / "page.html") << "<p>notes</p>";
    std::ofstream(dir / "out.pdf") << "old";
  }

  Outcome run(const fs::path& input, const fs::path& output, milliseconds limit = Conversion::defaultTimeLimit) {
    return Conversion(engine, loop, limit).run(input, output);
  }
  Outcome run() { return run(dir / "notes" / "page.html", dir / "out.pdf"); }

  // Everything in the work directory but the notes: only out.pdf, never a temporary file.
  std::vector<std::string> outputs() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename() != "notes") names.push_back(entry.path().filename());
    }
    return names;
  }

  fs::path dir;
  ScriptedLoop loop;
  ScriptedEngine engine{loop};
};

TEST_F(ConversionTest, StatusTableAndOrderings) {
  using Events = std::vector<ScriptedEngine::LoadEvent>;
  const struct Case {
    const char* name;
    Events load;
    std::optional<milliseconds> printTakes;
    bool printWrites;
    int status;
    std::string message;
    std::string output;  // content of out.pdf afterwards
    milliseconds endsAt;
  } cases[] = {
      {"printed", Events{{milliseconds(300), {}}}, milliseconds(150), true, 0, "", "%PDF-scripted", milliseconds(450)},
      {"print fails", Events{{milliseconds(300), {}}}, milliseconds(150), false, 3, "", "old", milliseconds(450)},
      {"load fails", Events{{milliseconds(40), "Error opening file: gone"}}, {}, true, 2,
       "vantro-pdf: Error opening file: gone\n", "old", milliseconds(40)},
      // WebKit reports a finish right after a failure: the failure stands.
      {"finish after failure", Events{{milliseconds(40), "blocked"}, {milliseconds(41), {}}}, milliseconds(1), true, 2,
       "vantro-pdf: blocked\n", "old", milliseconds(40)},
      // A refused late navigation fails after the finish: the page still prints.
      {"failure after finish", Events{{milliseconds(300), {}}, {milliseconds(310), "blocked"}}, milliseconds(150),
       true, 0, "", "%PDF-scripted", milliseconds(450)},
      {"a second finish is ignored", Events{{milliseconds(300), {}}, {milliseconds(301), {}}}, milliseconds(150), true,
       0, "", "%PDF-scripted", milliseconds(450)},
      {"finish never comes", Events{}, {}, true, 5, "vantro-pdf: timed out\n", "old", milliseconds(60'000)},
      {"print never completes", Events{{milliseconds(300), {}}}, {}, true, 5, "vantro-pdf: timed out\n", "old",
       milliseconds(60'000)},
      {"print completes after the limit", Events{{milliseconds(59'000), {}}}, milliseconds(1'001), true, 5,
       "vantro-pdf: timed out\n", "old", milliseconds(60'000)},
      {"print completes just in time", Events{{milliseconds(59'000), {}}}, milliseconds(999), true, 0, "",
       "%PDF-scripted", milliseconds(59'999)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetFiles();
    ScriptedLoop caseLoop;
    ScriptedEngine caseEngine(caseLoop);
    caseEngine.loadEvents = c.load;
    caseEngine.printTakes = c.printTakes;
    caseEngine.printWrites = c.printWrites;
    const Outcome outcome = Conversion(caseEngine, caseLoop).run(dir / "notes" / "page.html", dir / "out.pdf");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(caseLoop.now, c.endsAt);
    EXPECT_FALSE(caseLoop.ranDry);
    EXPECT_EQ(slurp(dir / "out.pdf"), c.output);
    EXPECT_EQ(outputs(), std::vector<std::string>{"out.pdf"});
  }
}

TEST_F(ConversionTest, LoadsTheRealFileWithinItsRealDirectoryAndPrintsA4) {
  fs::create_directory_symlink(dir / "notes", dir / "link");
  engine.loadEvents = {{milliseconds(1), {}}};
  engine.printTakes = milliseconds(1);
  EXPECT_EQ(run(dir / "link" / "page.html", dir / "out.pdf").status, 0);
  const std::string real = fs::canonical(dir / "notes").string();
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"load " + real + "/page.html within " + real, "print"}));
  ASSERT_TRUE(engine.setup);
  const PageSetup& setup = *engine.setup;
  EXPECT_EQ(std::vector<double>({setup.paperWidth, setup.paperHeight, setup.topMargin, setup.bottomMargin,
                                 setup.leftMargin, setup.rightMargin}),
            std::vector<double>({595.28, 841.89, 36, 36, 36, 36}));
  EXPECT_EQ(setup.horizontal, Pagination::fit);
  EXPECT_EQ(setup.vertical, Pagination::automatic);
}

TEST_F(ConversionTest, InputThatIsNoRegularFileIsNeverLoaded) {
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo.html").c_str(), 0600), 0);
  const struct {
    fs::path input;
    std::string reason;
  } cases[] = {{dir / "missing.html", "No such file or directory"},
               {dir / "folder", "not a regular file"},
               {dir / "fifo.html", "not a regular file"},
               {"/dev/null", "not a regular file"}};
  for (const auto& c : cases) {
    const Outcome outcome = run(c.input, dir / "out.pdf");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.message, "vantro-pdf: " + c.input.string() + ": " + c.reason + "\n");
  }
  EXPECT_TRUE(engine.calls.empty());
}

TEST_F(ConversionTest, OutputThatCannotBeCreatedFailsBeforePrinting) {
  engine.loadEvents = {{milliseconds(5), {}}};
  engine.printTakes = milliseconds(1);
  const Outcome outcome = run(dir / "notes" / "page.html", dir / "missing" / "out.pdf");
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(outcome.message, "");
  EXPECT_EQ(engine.calls.size(), 1u);  // loaded, never printed
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A printed PDF that is not one the subsetting can read ("%PDF-scripted"
// above) is kept as printed; one with whole fonts is replaced by its subset.
TEST_F(ConversionTest, APrintedPdfWithWholeFontsIsReplacedByItsSubset) {
  engine.loadEvents = {{milliseconds(1), {}}};
  engine.printTakes = milliseconds(1);
  engine.printedPdf = font_fixtures::webKitShapedPdf();
  EXPECT_EQ(run().status, 0);
  const std::string written = slurp(dir / "out.pdf");
  EXPECT_EQ(written.rfind("%PDF-", 0), 0u);
  EXPECT_LT(written.size() * 10, engine.printedPdf.size());
  EXPECT_EQ(outputs(), std::vector<std::string>{"out.pdf"});
}

TEST_F(ConversionTest, TimeLimitIsInjectable) {
  const Outcome outcome = run(dir / "notes" / "page.html", dir / "out.pdf", milliseconds(5));
  EXPECT_EQ(outcome.status, 5);
  EXPECT_EQ(loop.now, milliseconds(5));
}

}  // namespace
