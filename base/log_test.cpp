/*
 * Tests the log's routing: nested captures ending out of order, a custom sink beside standard
 * error, the default file sink keyed by an environment variable, and whole lines from four
 * concurrent threads.
 */
#include "base/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace velto::log {
namespace {

using Lines = std::vector<std::string>;

TEST(Log, CapturesNestAndEndInAnyOrder) {
  // Made on the heap so it can be destroyed before the later capture.
  auto* outer = new Capture;
  line("[velto] ", "one");
  {
    Capture inner;
    linef("[sync] ", To::SystemLog, "%s %d", "two", 2);
    EXPECT_EQ(inner.lines(), (Lines{"[sync] two 2"}));
  }
  auto* late = new Capture;
  // This tag has no trailing blank, so the line is "[webkit]three".
  line("[webkit]", "three");
  EXPECT_EQ(outer->lines(), (Lines{"[velto] one", "[sync] two 2", "[webkit]three"}));
  delete outer;  // before the capture made after it
  line("[velto] ", "four");
  // The later capture sees only lines logged after it was made.
  EXPECT_EQ(late->lines(), (Lines{"[webkit]three", "[velto] four"}));
  delete late;
}

TEST(Log, SinkAndStandardError) {
  Lines sunk;
  setSink([&](const std::string& text) { sunk.push_back(text); });
  testing::internal::CaptureStderr();
  line("[control] ", "to both", To::SystemLogAndStderr);
  line("[control] ", "log only");
  std::string err = testing::internal::GetCapturedStderr();
  // Reset before the checks, since the sink refers to the local vector.
  resetSink();
  EXPECT_EQ(sunk, (Lines{"[control] to both", "[control] log only"}));
  EXPECT_EQ(err, "[control] to both\n");
}

TEST(Log, DefaultSinkAppendsToTheNamedFile) {
  char pattern[] = "/tmp/velto-log-XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("VELTO_SYSTEM_LOG", pattern, 1);
  line("[velto] ", "first");
  line("VeltoSystem: ", "second");
  // The variable is read on every line, so unsetting it stops further writes to the file.
  unsetenv("VELTO_SYSTEM_LOG");
  line("[velto] ", "not kept");
  std::ifstream in(pattern);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  unlink(pattern);
  EXPECT_EQ(text, "[velto] first\nVeltoSystem: second\n");
}

TEST(Log, LinesFromManyThreadsStayWhole) {
  Capture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) linef("[t] ", To::SystemLog, "%d-%d", t, i);
    });
  for (auto& thread : threads) thread.join();
  auto lines = capture.lines();
  // Four threads each log 200 lines.
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines) EXPECT_TRUE(l.starts_with("[t] ") && l.find('-') != std::string::npos) << l;
}

}  // namespace
}  // namespace velto::log
