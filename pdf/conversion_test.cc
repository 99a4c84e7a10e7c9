// The status table and its orderings, with a scripted engine and clock.
#include "pdf/conversion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pdf/font_fixtures.h"
#include "pdf/scripted_platform.h"

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

// Reads the file in binary mode, so a printed PDF's bytes compare unchanged.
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

  // Each test gets its own directory, named by process id and test name. It starts with the input
  // page and an out.pdf holding "old", so a test can tell whether a failed conversion left the
  // previous output in place.
  void resetFiles() {
    dir = fs::path(::testing::TempDir()) / ("conversion." + std::to_string(::getpid()) + "." +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "notes");
    std::ofstream(dir / "notes" / "page.html") << "<p>notes</p>";
    std::ofstream(dir / "out.pdf") << "old";
  }

  // Builds a fresh Conversion for each call. The opener goes in through std::ref, so its counters
  // (such as opened) are the ones the test reads afterwards.
  Outcome run(const fs::path& input, const fs::path& output, milliseconds limit = Conversion::defaultTimeLimit) {
    return Conversion(std::ref(opener), loop, limit).run(input, output);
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

  // Members are initialised in this order, and each one refers to those above it: the engine uses
  // the loop, and the opener uses the engine.
  fs::path dir;
  ScriptedLoop loop;
  ScriptedEngine engine{loop};
  ScriptedEngineOpener opener{engine};
};

// Each case gets its own scripted loop, engine and opener, so no clock time or recorded call
// carries over into the next case.
TEST_F(ConversionTest, StatusTableAndOrderings) {
  using Event = ScriptedEngine::LoadEvent;
  using Events = std::vector<Event>;
  const std::string printed = emptyPagesPdf(2);
  // Worked example: in "printed" the load finishes at 300 ms and the print takes 150 ms, so the
  // clock ends at 450. In "print completes after the limit", 59,000 + 1,001 passes the 60,000 ms
  // at which the cases expect a time-out, so the run stops at 60,000 with status 5. With 999 ms it
  // ends at 59,999 with status 0.
  const struct Case {
    const char* name;
    Events load;
    // None means the print never completes.
    std::optional<milliseconds> printTakes;
    std::optional<std::string> printed;  // none: the print reports a failure
    int status;
    std::string message;
    std::string output;  // content of out.pdf afterwards
    milliseconds endsAt;
    // How long the scripted loop lets background work take. In "subsetting ends after the limit",
    // 58,000 + 1,000 + 1,001 reaches 60,001, which is past the limit.
    milliseconds backgroundTakes;
    std::optional<std::pair<milliseconds, int>> signal;  // a termination signal, and when
  } cases[] = {
      {"printed", Events{{milliseconds(300)}}, milliseconds(150), printed, 0, "", printed, milliseconds(450), milliseconds(0), {}},
      {"print fails", Events{{milliseconds(300)}}, milliseconds(150), {}, 3, "", "old", milliseconds(450), milliseconds(0), {}},
      {"load fails", Events{{milliseconds(40), Event::failed, "Error opening file: gone"}}, {}, printed, 2,
       "vantro-pdf: Error opening file: gone\n", "old", milliseconds(40), milliseconds(0), {}},
      // WebKit reports a finish right after a failure: the failure stands.
      {"finish after failure", Events{{milliseconds(40), Event::failed, "blocked"}, {milliseconds(41)}},
       milliseconds(1), printed, 2, "vantro-pdf: blocked\n", "old", milliseconds(40), milliseconds(0), {}},
      // A refused late navigation fails after the finish: the page still prints.
      {"failure after finish", Events{{milliseconds(300)}, {milliseconds(310), Event::failed, "blocked"}},
       milliseconds(150), printed, 0, "", printed, milliseconds(450), milliseconds(0), {}},
      {"a second finish is ignored", Events{{milliseconds(300)}, {milliseconds(301)}}, milliseconds(150), printed, 0,
       "", printed, milliseconds(450), milliseconds(0), {}},
      {"finish never comes", Events{}, {}, printed, 5, "vantro-pdf: timed out\n", "old", milliseconds(60'000), milliseconds(0), {}},
      {"print never completes", Events{{milliseconds(300)}}, {}, printed, 5, "vantro-pdf: timed out\n", "old",
       milliseconds(60'000), milliseconds(0), {}},
      {"print completes after the limit", Events{{milliseconds(59'000)}}, milliseconds(1'001), printed, 5,
       "vantro-pdf: timed out\n", "old", milliseconds(60'000), milliseconds(0), {}},
      {"print completes just in time", Events{{milliseconds(59'000)}}, milliseconds(999), printed, 0, "", printed,
       milliseconds(59'999), milliseconds(0), {}},
      // Checking the PDF and subsetting its fonts count within the limit.
      {"subsetting ends after the limit", Events{{milliseconds(58'000)}}, milliseconds(1'000), printed, 5,
       "vantro-pdf: timed out\n", "old", milliseconds(60'000), milliseconds(1'001), {}},
      // WebKit reports a print finished when its web process died meanwhile.
      {"printed file empty", Events{{milliseconds(300)}}, milliseconds(150), "", 3, "", "old", milliseconds(450), milliseconds(0), {}},
      {"printed file cut short", Events{{milliseconds(300)}}, milliseconds(150), printed.substr(0, printed.size() / 2),
       3, "", "old", milliseconds(450), milliseconds(0), {}},
      {"printed file without pages", Events{{milliseconds(300)}}, milliseconds(150), emptyPagesPdf(0), 3, "", "old",
       milliseconds(450), milliseconds(0), {}},
      {"web process ends while loading", Events{{milliseconds(80), Event::ended, "the web process crashed"}}, {},
       printed, 2, "vantro-pdf: the web process crashed\n", "old", milliseconds(80), milliseconds(0), {}},
      {"web process ends while printing",
       Events{{milliseconds(300)}, {milliseconds(350), Event::ended, "the web process crashed"}}, {}, printed, 3, "",
       "old", milliseconds(350), milliseconds(0), {}},
      {"signal while loading", Events{}, {}, printed, 3, "", "old", milliseconds(100), milliseconds(0),
       std::make_pair(milliseconds(100), SIGTERM)},
      {"signal while printing", Events{{milliseconds(300)}}, {}, printed, 3, "", "old", milliseconds(400),
       milliseconds(0), std::make_pair(milliseconds(400), SIGINT)},
      {"signal while subsetting", Events{{milliseconds(300)}}, milliseconds(100), printed, 3, "", "old",
       milliseconds(500), milliseconds(500), std::make_pair(milliseconds(500), SIGHUP)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, so the files are reset here to give every case a fresh input and
    // an "old" out.pdf.
    resetFiles();
    ScriptedLoop caseLoop;
    caseLoop.backgroundTakes = c.backgroundTakes;
    caseLoop.signalAt = c.signal;
    ScriptedEngine caseEngine(caseLoop);
    caseEngine.loadEvents = c.load;
    caseEngine.printTakes = c.printTakes;
    // Without printed bytes, the engine's print reports a failure instead of writing.
    caseEngine.printWrites = c.printed.has_value();
    caseEngine.printedPdf = c.printed.value_or("");
    ScriptedEngineOpener caseOpener(caseEngine);
    // No limit is passed, so the cases run under Conversion's default.
    const Outcome outcome =
        Conversion(std::ref(caseOpener), caseLoop).run(dir / "notes" / "page.html", dir / "out.pdf");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.message, c.message);
    // A case without a signal expects 0.
    EXPECT_EQ(outcome.signal, c.signal ? c.signal->second : 0);
    EXPECT_EQ(caseLoop.now, c.endsAt);
    EXPECT_FALSE(caseLoop.ranDry);
    EXPECT_EQ(slurp(dir / "out.pdf"), c.output);
    // Whatever the outcome, only out.pdf may remain beside the notes, with no temporary file left
    // behind.
    EXPECT_EQ(outputs(), std::vector<std::string>{"out.pdf"});
    // The engine must be closed again on every path, including failures and signals.
    EXPECT_FALSE(caseEngine.open);
  }
}

TEST_F(ConversionTest, LoadsTheRealFileWithinItsRealDirectoryAndPrintsA4) {
  // The input is reached through a directory link. The expected load call names the canonical path
  // and the real directory as its base.
  fs::create_directory_symlink(dir / "notes", dir / "link");
  engine.loadEvents = {{milliseconds(1)}};
  engine.printTakes = milliseconds(1);
  EXPECT_EQ(run(dir / "link" / "page.html", dir / "out.pdf").status, 0);
  const std::string real = fs::canonical(dir / "notes").string();
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"load " + real + "/page.html within " + real, "print"}));
  ASSERT_TRUE(engine.setup);
  const PageSetup& setup = *engine.setup;
  // A4 in PDF points (210 × 297 mm) with half-inch margins of 36 pt on every side.
  EXPECT_EQ(std::vector<double>({setup.paperWidth, setup.paperHeight, setup.topMargin, setup.bottomMargin,
                                 setup.leftMargin, setup.rightMargin}),
            std::vector<double>({595.28, 841.89, 36, 36, 36, 36}));
  EXPECT_EQ(setup.horizontal, Pagination::fit);
  EXPECT_EQ(setup.vertical, Pagination::automatic);
}

// The input is checked before the engine (and the display it needs) is opened.
TEST_F(ConversionTest, InputThatIsNoRegularFileIsNeverLoaded) {
  fs::create_directory(dir / "folder");
  // A FIFO with mode 0600 is a path that exists but is not a regular file, as are the folder and
  // /dev/null.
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
    // Each message joins the program name, the path as given and the reason, followed by a
    // newline.
    EXPECT_EQ(outcome.message, "vantro-pdf: " + c.input.string() + ": " + c.reason + "\n");
  }
  // None of the four inputs opened the engine.
  EXPECT_EQ(opener.opened, 0);
}

TEST_F(ConversionTest, OutputThatNamesTheInputIsRefused) {
  // One link points at the notes directory and one at the input itself. The two outputs below name
  // the input directly and through the directory link.
  fs::create_directory_symlink(dir / "notes", dir / "link");
  fs::create_symlink(dir / "notes" / "page.html", dir / "to-page.pdf");
  for (const fs::path& output : {dir / "notes" / "page.html", dir / "link" / "page.html"}) {
    const Outcome outcome = run(dir / "notes" / "page.html", output);
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.message, "vantro-pdf: " + output.string() + ": is the input file\n");
  }
  EXPECT_EQ(opener.opened, 0);
  // The refused runs left the input untouched.
  EXPECT_EQ(slurp(dir / "notes" / "page.html"), "<p>notes</p>");
  // A link at the output is replaced, not written through.
  engine.loadEvents = {{milliseconds(1)}};
  engine.printTakes = milliseconds(1);
  EXPECT_EQ(run(dir / "notes" / "page.html", dir / "to-page.pdf").status, 0);
  // After the run the output is no longer a link, and the input it pointed to still holds its
  // text.
  EXPECT_FALSE(fs::is_symlink(dir / "to-page.pdf"));
  EXPECT_EQ(slurp(dir / "notes" / "page.html"), "<p>notes</p>");
}

TEST_F(ConversionTest, EngineThatCannotBeOpened) {
  // With the opener failing, the run reports status 3 with the opener's message, and the old
  // output survives.
  opener.problem = "no display available";
  const Outcome outcome = run();
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(outcome.message, "vantro-pdf: no display available\n");
  EXPECT_EQ(slurp(dir / "out.pdf"), "old");
}

TEST_F(ConversionTest, OutputThatCannotBeCreatedFailsBeforePrinting) {
  engine.loadEvents = {{milliseconds(5)}};
  engine.printTakes = milliseconds(1);
  // The output's directory does not exist. The run fails with status 3 after loading and creates
  // no directory on the way.
  const Outcome outcome = run(dir / "notes" / "page.html", dir / "missing" / "out.pdf");
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(outcome.message, "");
  EXPECT_EQ(engine.calls.size(), 1u);  // loaded, never printed
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A printed PDF without fonts to subset (above) is kept as printed; one
// with whole fonts is replaced by its subset.
TEST_F(ConversionTest, APrintedPdfWithWholeFontsIsReplacedByItsSubset) {
  engine.loadEvents = {{milliseconds(1)}};
  engine.printTakes = milliseconds(1);
  // The fixture embeds whole DejaVu TrueType programs, which the conversion should subset.
  engine.printedPdf = font_fixtures::webKitShapedPdf();
  EXPECT_EQ(run().status, 0);
  const std::string written = slurp(dir / "out.pdf");
  // rfind at position 0 checks that the written file starts with the PDF header.
  EXPECT_EQ(written.rfind("%PDF-", 0), 0u);
  // The subset file must be less than a tenth of the printed one.
  EXPECT_LT(written.size() * 10, engine.printedPdf.size());
  EXPECT_EQ(outputs(), std::vector<std::string>{"out.pdf"});
}

TEST_F(ConversionTest, TimeLimitIsInjectable) {
  // With no load events scripted, nothing finishes, so the run times out at exactly the injected 5
  // ms on the scripted clock.
  const Outcome outcome = run(dir / "notes" / "page.html", dir / "out.pdf", milliseconds(5));
  EXPECT_EQ(outcome.status, 5);
  EXPECT_EQ(loop.now, milliseconds(5));
}

}  // namespace
