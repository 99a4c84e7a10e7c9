/*
 * Runs runCommand against a scripted store and checks the exact standard output, standard error
 * and exit status of each command, together with what the store was asked: status reads, access
 * requests and queried ranges. The request tests end the wait in each possible way: a completion
 * on another thread, one that arrives after the limit, and one given before the request returns.
 */
#include "calendar/commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <tuple>

#include "calendar/scripted_calendar_store.h"

namespace {

using Args = std::vector<std::string>;
using std::chrono::milliseconds;

// Spelled out instead of taken from kUsage, so any change to the usage text fails these tests.
const std::string kUsageLine = "usage: vantro-calendar status | request | events <fromMs> <toMs>\n";
const std::string kBadRange = "{\"error\":\"bad range\"}\n";

void expectReply(const Reply& reply, int status, const std::string& out, const std::string& err = "") {
  EXPECT_EQ(reply.exitStatus, status);
  EXPECT_EQ(reply.out, out);
  EXPECT_EQ(reply.err, err);
}

TEST(Commands, AnythingButTheThreeCommandsIsAUsageError) {
  const Args cases[] = {{},
                        {""},
                        {"Status"},
                        {"STATUS"},
                        {"help"},
                        {"--status"},
                        {"events"},
                        {"events", "1"},
                        {"events", "1", "2", "3"},
                        {"Events", "1", "2"}};
  for (const Args& args : cases) {
    ScriptedCalendarStore store;
    expectReply(runCommand(args, store), 2, "", kUsageLine);
    // A refused command line must not touch the store at all: no status read, no request, no
    // query.
    EXPECT_EQ(store.statusQueries + store.requests, 0);
    EXPECT_TRUE(store.queriedRanges.empty());
  }
}

TEST(Commands, StatusReportsTheAccessValue) {
  const std::pair<AuthorizationStatus, std::string> cases[] = {
      {AuthorizationStatus::notDetermined, "{\"access\":\"not_asked\"}\n"},
      {AuthorizationStatus::restricted, "{\"access\":\"denied\"}\n"},
      {AuthorizationStatus::denied, "{\"access\":\"denied\"}\n"},
      {AuthorizationStatus::fullAccess, "{\"access\":\"granted\"}\n"},
      {AuthorizationStatus::writeOnly, "{\"access\":\"denied\"}\n"},
      {static_cast<AuthorizationStatus>(99), "{\"access\":\"denied\"}\n"},
  };
  for (const auto& [status, line] : cases) {
    ScriptedCalendarStore store;
    store.status = status;
    expectReply(runCommand({"status"}, store), 0, line);
    // Arguments after status are ignored, even when they name another command.
    expectReply(runCommand({"status", "events", "--verbose"}, store), 0, line);
  }
}

TEST(Commands, BadRangesAreAnsweredInBand) {
  // Each pair is refused: reversed bounds (1e3 is above 999), surrounding whitespace or a newline,
  // empty text, NaN on either side, inf before -inf, and a comma as the decimal point.
  const std::pair<std::string, std::string> cases[] = {
      {"2", "1"},   {"1e3", "999"}, {"abc", "1"}, {"1", "abc"}, {" 1", "2"}, {"1", "2 "}, {"1\n", "2"},
      {"", "1"},    {"1", ""},      {"nan", "1"}, {"1", "nan"}, {"nan", "nan"}, {"inf", "-inf"}, {"1,5", "2"},
  };
  for (const auto& [from, to] : cases) {
    ScriptedCalendarStore store;
    expectReply(runCommand({"events", from, to}, store), 0, kBadRange);
    // A bad range is answered before the status is read.
    EXPECT_EQ(store.statusQueries, 0) << from << " " << to;
    EXPECT_TRUE(store.queriedRanges.empty());
  }
}

TEST(Commands, ValidRangesReachTheStoreInSeconds) {
  // Milliseconds become seconds by division by 1000; 0x1p41 is 2^41 = 2199023255552 ms, that is
  // 2199023255.552 s, and infinite bounds pass as a valid range.
  const std::tuple<std::string, std::string, double, double> cases[] = {
      {"5", "5", 0.005, 0.005},  // zero length
      {"-1500", "2.5e3", -1.5, 2.5},
      {"1699952400000.5", "0x1p41", 1699952400.0005, 2199023255.552},
      {"-inf", "inf", -INFINITY, INFINITY},
  };
  for (const auto& [from, to, fromSeconds, toSeconds] : cases) {
    ScriptedCalendarStore store;
    // The expected output shows that the scripted store grants full access unless a test sets
    // otherwise.
    expectReply(runCommand({"events", from, to}, store), 0, "{\"access\":\"granted\",\"events\":[]}\n");
    ASSERT_EQ(store.queriedRanges.size(), 1u);
    EXPECT_DOUBLE_EQ(store.queriedRanges[0].first, fromSeconds);
    EXPECT_DOUBLE_EQ(store.queriedRanges[0].second, toSeconds);
  }
}

TEST(Commands, WhatAListingLeftOutIsToldOnStderrAndTheAnswerStands) {
  ScriptedCalendarStore store;
  // Each left-out line goes to standard error with the program's prefix, while standard output and
  // status 0 stay as for a whole answer.
  store.leftOut = {"calendar \"Work\" left out: not read in time", "occurrences left out: the listing ran out of time"};
  expectReply(runCommand({"events", "0", "1"}, store), 0, "{\"access\":\"granted\",\"events\":[]}\n",
              "vantro-calendar: calendar \"Work\" left out: not read in time\n"
              "vantro-calendar: occurrences left out: the listing ran out of time\n");
}

TEST(Commands, RequestReportsTheStatusReadBackAfterTheCompletion) {
  ScriptedCalendarStore store;
  store.status = AuthorizationStatus::notDetermined;
  std::thread platform;
  // The platform thread changes the status before it calls the completion, so the status read
  // after the wait already shows the grant.
  store.onRequest = [&](std::function<void()> completion) {
    platform = std::thread([&store, completion] {
      store.status = AuthorizationStatus::fullAccess;
      completion();
    });
  };
  expectReply(runCommand({"request", "ignored"}, store), 0, "{\"access\":\"granted\"}\n");
  platform.join();
  EXPECT_EQ(store.requests, 1);
}

TEST(Commands, RequestWithoutACompletionReportsTheStatusWhenTheLimitPasses) {
  ScriptedCalendarStore store;
  store.status = AuthorizationStatus::notDetermined;
  std::function<void()> kept;
  store.onRequest = [&](std::function<void()> completion) { kept = std::move(completion); };
  expectReply(runCommand({"request"}, store, milliseconds(20)), 0, "{\"access\":\"not_asked\"}\n");
  // Called after runCommand has returned; the shared Answered it holds stays alive, so raising it
  // touches no freed state.
  kept();  // a completion that arrives after the answer is harmless
}

// With no onRequest script the store calls the completion before requestFullAccess returns, so the
// wait must end at once despite the day-long limit.
TEST(Commands, RequestAnsweredBeforeItReturnsDoesNotWait) {
  ScriptedCalendarStore store;
  store.status = AuthorizationStatus::denied;
  // A limit no test could sit out: only the completion can end the wait.
  expectReply(runCommand({"request"}, store, milliseconds(std::chrono::hours(24))), 0, "{\"access\":\"denied\"}\n");
}

}  // namespace
