/*
 * Drives Monitor through scripted audio clients, process files and desktop entries, collecting
 * every report line in `lines`. The tests check when a line is written (on the first poll, then
 * only on a change), how clients are identified, filtered, deduplicated and ordered, how run()
 * alternates polls and pauses, and that end of input ends the process during a pause.
 */
#include "calls/monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "calls/input_watcher.h"
#include "calls/scripted_audio_clients.h"
#include "calls/scripted_desktop_entries.h"
#include "calls/scripted_process_files.h"
#include "common/host_bundle.h"

namespace {

const std::string kEmpty = "{\"apps\":[],\"event\":\"mic\"}\n";

// A client that announces `announcedId` and `announcedName`.
AudioProcess client(std::int32_t pid, std::string announcedId = "", std::string announcedName = "",
                    std::uint32_t runningInput = 1) {
  // Only runningInput, the pid and the announced id and name are set; the rest stay 0 or empty.
  return AudioProcess{runningInput, pid, 0, "", std::move(announcedId), std::move(announcedName), ""};
}

// Counts the polls before each pause and ends the loop after `pauses` of them.
class CountingPause final : public Pause {
 public:
  // Thrown from sleep() to leave run(), whose loop otherwise never returns.
  struct Stop {};
  CountingPause(const ScriptedAudioClients& audio, std::size_t pauses) : audio_(audio), pauses_(pauses) {}

  void sleep(std::chrono::milliseconds duration) override {
    durations.push_back(duration);
    // Each poll queries the audio clients once, so the query count is the number of polls so far.
    pollsBefore.push_back(audio_.queries);
    if (durations.size() == pauses_) throw Stop{};
  }

  std::vector<std::chrono::milliseconds> durations;
  std::vector<int> pollsBefore;

 private:
  const ScriptedAudioClients& audio_;
  const std::size_t pauses_;
};

class MonitorTest : public ::testing::Test {
 protected:
  ScriptedAudioClients audio;
  ScriptedProcessFiles files;
  ScriptedDesktopEntries entries;
  std::vector<std::string> lines;
  // Declared after the scripted sources, so they exist before Monitor stores references to them;
  // each line is appended as it is emitted.
  Monitor monitor{audio, files, entries, [this](std::string_view line) { lines.emplace_back(line); }};
};

// The first poll reports even an empty list, because nothing has been reported yet; repeats stay
// silent until the list changes, including a change back to empty.
TEST_F(MonitorTest, EmptyListAtStartIsWrittenOnceThenNothingUntilAChange) {
  monitor.poll();
  monitor.poll();
  monitor.poll();
  EXPECT_EQ(lines, std::vector<std::string>{kEmpty});

  audio.clients = {client(42, "org.example.Call", "Call")};
  monitor.poll();
  monitor.poll();
  audio.clients.clear();
  monitor.poll();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       kEmpty, "{\"apps\":[{\"id\":\"org.example.Call\",\"name\":\"Call\",\"pid\":42}],\"event\":\"mic\"}\n",
                       kEmpty}));
}

// Monitor compares lists with ==, so the decomposed spelling goes unreported only if
// identification gives both spellings the same name.
TEST_F(MonitorTest, ANameOnlyChangeWritesALineButCanonicallyEquivalentNamesDoNot) {
  audio.clients = {client(42, "org.example.Call")};
  entries.names["org.example.Call"] = "Caf\xC3\xA9";
  monitor.poll();
  entries.names["org.example.Call"] = "Cafe\xCC\x81";  // the same text, decomposed
  monitor.poll();
  ASSERT_EQ(lines.size(), 1u);
  entries.names["org.example.Call"] = "Caf\xC3\xA9 Pro";
  monitor.poll();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "{\"apps\":[{\"id\":\"org.example.Call\",\"name\":\"Caf\xC3\xA9 Pro\",\"pid\":42}],\"event\":\"mic\"}\n");
}

// With once set, run() returns after one poll and never calls sleep().
TEST_F(MonitorTest, OncePollsAndReportsExactlyOnceWithoutPausing) {
  audio.clients = {client(42, "org.example.Call")};
  CountingPause pause(audio, 1);
  monitor.run(true, pause);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(audio.queries, 1);
  EXPECT_TRUE(pause.durations.empty());
}

// pollsBefore {1, 2, 3} shows one poll before the first pause and one between each pair; the third
// pause throws Stop.
TEST_F(MonitorTest, PollsAtOnceAndPausesTwoSecondsAfterEachPoll) {
  CountingPause pause(audio, 3);
  EXPECT_THROW(monitor.run(false, pause), CountingPause::Stop);
  EXPECT_EQ(pause.pollsBefore, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(pause.durations, std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(2)));
  EXPECT_EQ(lines, std::vector<std::string>{kEmpty});
}

// The expected line lists apps by id, then pid: both empty ids come first, -5 before 5, and an
// unknown client is named "pid N".
TEST_F(MonitorTest, EachClientIsIdentifiedOnItsOwn) {
  entries.names = {{"org.example.Call", "Call"}, {"org.example.Recorder", "Recorder"}};
  entries.programs = {{"/usr/bin/recorder", "org.example.Recorder"}};
  files.processes[3] = {"/usr/bin/recorder", "", "", ""};
  audio.clients = {
      client(1, "org.example.Call", "announced"),  // the entry's name
      client(2, "org.example.Other", "Other"),     // not installed: its own name
      client(3, "", "recorder"),                   // by its program
      client(5),                                   // nobody knows it
      client(-5),                                  // a negative pid
  };
  monitor.poll();
  EXPECT_EQ(lines.at(0),
            "{\"apps\":["
            "{\"id\":\"\",\"name\":\"pid -5\",\"pid\":-5},"
            "{\"id\":\"\",\"name\":\"pid 5\",\"pid\":5},"
            "{\"id\":\"org.example.Call\",\"name\":\"Call\",\"pid\":1},"
            "{\"id\":\"org.example.Other\",\"name\":\"Other\",\"pid\":2},"
            "{\"id\":\"org.example.Recorder\",\"name\":\"Recorder\",\"pid\":3}"
            "],\"event\":\"mic\"}\n");
}

// The pid field is 0; the reported pids 30 and 31 come from the third field and keep the two
// processes apart despite their one name.
TEST_F(MonitorTest, NativeClientsOfOneProgramAreOneEntryPerProcess) {
  // Two pw-record processes: streams without a pid, each on a client of its own.
  audio.clients = {AudioProcess{1, 0, 31, "", "", "pw-record", "pw-cat"},
                   AudioProcess{1, 0, 30, "", "", "pw-record", "pw-cat"}};
  monitor.poll();
  EXPECT_EQ(lines.at(0),
            "{\"apps\":[{\"id\":\"\",\"name\":\"pw-record\",\"pid\":30},"
            "{\"id\":\"\",\"name\":\"pw-record\",\"pid\":31}],\"event\":\"mic\"}\n");
}

// Only exactly 1 counts: 0, 2 and 0xFFFFFFFF are all dropped; with no name announced, the id
// serves as the name.
TEST_F(MonitorTest, OnlyRunningInputOfExactlyOneCounts) {
  audio.clients = {client(1, "org.zero", "", 0), client(2, "org.two", "", 2), client(3, "org.max", "", 0xFFFFFFFF),
                   client(4, "org.one", "", 1)};
  monitor.poll();
  EXPECT_EQ(lines.at(0), "{\"apps\":[{\"id\":\"org.one\",\"name\":\"org.one\",\"pid\":4}],\"event\":\"mic\"}\n");
}

// The prefix test is a plain starts_with, so an id that runs on without a dot is dropped too,
// while a shorter id, or one holding the host's id further in, stays.
TEST_F(MonitorTest, TheHostAndEveryIdentifierBeginningWithItAreLeftOut) {
  const std::string host(hostBundleIdentifier);
  entries.names[host] = "Vantro";
  entries.programs["/opt/vantro/vantro"] = host;
  // Pid 4 announces nothing; its executable maps to the host's desktop entry, so it is dropped
  // after identification.
  files.processes[4] = {"/opt/vantro/vantro", "", "", ""};
  audio.clients = {
      client(1, host),                                      // equal
      client(2, host + ".capture"),                         // longer
      client(3, host + "extra"),                            // longer, without a dot
      client(4, ""),                                        // by its program's entry
      client(5, host.substr(0, host.size() - 1), "short"),  // shorter: listed
      client(6, "org." + host, "inside"),                   // containing it: listed
  };
  monitor.poll();
  EXPECT_EQ(lines.at(0), "{\"apps\":[{\"id\":\"" + host.substr(0, host.size() - 1) +
                             "\",\"name\":\"short\",\"pid\":5},{\"id\":\"org." + host +
                             "\",\"name\":\"inside\",\"pid\":6}],\"event\":\"mic\"}\n");

  lines.clear();
  // A fresh Monitor has reported nothing yet, so a list emptied by the filter still produces one
  // empty line.
  Monitor alone(audio, files, entries, [this](std::string_view line) { lines.emplace_back(line); });
  audio.clients = {client(2, host + ".capture")};  // the only one using the microphone
  alone.poll();
  EXPECT_EQ(lines, std::vector<std::string>{kEmpty});
}

TEST_F(MonitorTest, ProcessesOfOneApplicationStayApartAndStreamsOfOneProcessCollapse) {
  audio.clients = {client(30, "org.example.Call", "Call"), client(20, "org.example.Call", "Call"),
                   client(30, "org.example.Call", "Call")};  // a second stream of process 30
  monitor.poll();
  EXPECT_EQ(lines.at(0),
            "{\"apps\":[{\"id\":\"org.example.Call\",\"name\":\"Call\",\"pid\":20},"
            "{\"id\":\"org.example.Call\",\"name\":\"Call\",\"pid\":30}],\"event\":\"mic\"}\n");
}

TEST_F(MonitorTest, TiesOnIdAndPidComeOutInOneOrderWhateverTheClientsOrder) {
  // Same empty id and pid, different names: reversing the input must not change the sorted list,
  // or a second line would appear.
  audio.clients = {client(7, "", "Beta"), client(7, "", "Alpha")};  // one process, two names
  monitor.poll();
  std::reverse(audio.clients.begin(), audio.clients.end());
  monitor.poll();
  EXPECT_EQ(lines.size(), 1u);
}

using MonitorDeathTest = MonitorTest;

TEST_F(MonitorDeathTest, EndOfInputDuringThePauseEndsTheProcessWithStatusZero) {
  // The threadsafe style runs the statement in a freshly started child, so the watcher thread and
  // the pipe exist only there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit status 0 can come only from the watcher's callback; returning from run() reaches
  // std::abort.
  EXPECT_EXIT(
      {
        int input[2];
        if (::pipe(input) != 0) std::abort();
        startInputWatcher(input[0], [] { _exit(0); });
        // The host closes the pipe once the pause has begun; the pause
        // itself would last an hour.
        class ClosingPause final : public Pause {
         public:
          explicit ClosingPause(int fd) : fd_(fd) {}
          // Closing the write end gives the watcher end of input while the pause is under way.
          void sleep(std::chrono::milliseconds) override {
            ::close(fd_);
            WakeablePause().sleep(std::chrono::hours(1));
          }

         private:
          int fd_;
        } pause(input[1]);
        monitor.run(false, pause);
        std::abort();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
