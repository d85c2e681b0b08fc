/*
 * Tests the gzip member framing and the report file writers. Members must decode through the test
 * ungzip helper, failures must name the step that failed, paths outside the report folders must be
 * refused, and draft folders must be fresh and removable. noise makes repeatable input mixing
 * compressible and random runs, and failureOf turns a thrown ReportFiles::Error into its Failure.
 */
#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "shell/reports/gzip_data.h"
#include "shell/reports/report_files.h"
#include "shell/reports/reports_test_support.h"
#include "shell/services/services_test_support.h"

namespace {

namespace fs = std::filesystem;
using reports::testing::ungzip;

// A fixed seed gives the same bytes on every run. Runs of 4096 bytes alternate between repeated
// "report " text and random bytes.
std::string noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  // Half random, half repeated text, so the compressor has work of both kinds.
  for (size_t i = 0; i < size; ++i) out[i] = (i / 4096) % 2 ? static_cast<char>(random()) : "report "[i % 7];
  return out;
}

TEST(GzipDataTest, FramesMembersAnyGzipReaderTakes) {
  // 20 bytes: the ten-byte header, the two-byte empty final block, and a zero CRC and zero length.
  const std::string empty("\x1f\x8b\x08\0\0\0\0\0\0\x03\x03\0\0\0\0\0\0\0\0\0", 20);
  EXPECT_EQ(GzipData::compress(""), empty);
  EXPECT_EQ(ungzip(empty), "");
  // 0xCBF43926 is the standard CRC-32 check value for "123456789", and the CRC of no bytes is 0.
  EXPECT_EQ(GzipData::crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(GzipData::crc32(""), 0u);
  auto abc = GzipData::compress("abc");
  ASSERT_TRUE(abc);
  // The last eight bytes are the CRC and then the length 3, each least significant byte first.
  EXPECT_THAT(*abc, ::testing::EndsWith(std::string("\xc2\x41\x24\x35\x03\0\0\0", 8)));
  for (const std::string& input : {std::string("abc"), noise(300000, 1)}) {
    auto member = GzipData::compress(input);
    ASSERT_TRUE(member);
    EXPECT_EQ(ungzip(*member), input);
  }
}

class GzipWriterTest : public services::testing::ServicesTest {
 protected:
  // The drafts root lies under the fixture's data folder; every draft directory must be inside it.
  std::string drafts() { return data + "/Report Drafts"; }
};

TEST_F(GzipWriterTest, TextsAndFilesOfAnySizeComeBackWhole) {
  std::string draft = ReportFiles::draftDirectory();
  ASSERT_THAT(draft, ::testing::StartsWith(drafts() + "/"));
  struct Case {
    const char* name;
    size_t size;
  } cases[] = {{"empty", 0}, {"one slice", ReportFiles::kBufferBytes}, {"several", 3 * ReportFiles::kBufferBytes + 524288}};
  for (const Case& c : cases) {
    std::string text = noise(c.size, 7);
    std::string out = draft + "/" + c.name + ".txt.gz";
    int64_t written = ReportFiles::gzipText(text, out);
    // The returned count must equal the bytes on disk, and an empty input gives the 20-byte
    // member.
    EXPECT_EQ(written, static_cast<int64_t>(fs::file_size(out))) << c.name;
    EXPECT_EQ(ungzip(contents(out)), text) << c.name;
    if (c.size == 0) EXPECT_EQ(written, 20);
    std::string source = draft + "/" + c.name + ".log";
    put(source, text);
    std::string fileOut = draft + "/" + c.name + ".log.gz";
    EXPECT_EQ(ReportFiles::gzipFile(source, fileOut), static_cast<int64_t>(fs::file_size(fileOut))) << c.name;
    EXPECT_EQ(ungzip(contents(fileOut)), text) << c.name;
  }
}

// A call that throws nothing records a test failure; the returned value is then only a fallback.
ReportFiles::Failure failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ReportFiles::Error& e) {
    return e.failure;
  }
  ADD_FAILURE() << "no failure";
  return ReportFiles::Failure::deflate;
}

TEST_F(GzipWriterTest, FailuresNameTheirStepAndLeaveNoWholeLookingFile) {
  std::string draft = ReportFiles::draftDirectory();
  // The source fails after its first slice: the member stays unfinished rather than looking whole.
  int calls = 0;
  std::string out = draft + "/cut.gz";
  EXPECT_EQ(failureOf([&] {
              // The first call fills the whole buffer and later calls report -1, so the failure
              // comes after data was already written.
              ReportFiles::gzip(out, [&](char* buffer, size_t room) -> std::ptrdiff_t {
                if (calls++ > 0) return -1;
                std::fill_n(buffer, room, 'x');
                return static_cast<std::ptrdiff_t>(room);
              });
            }),
            ReportFiles::Failure::read);
  // The cut member must not decode, so a partial file can't pass as whole.
  EXPECT_FALSE(ungzip(contents(out)));

  EXPECT_EQ(failureOf([&] { ReportFiles::gzipFile(draft + "/missing", draft + "/missing.gz"); }),
            ReportFiles::Failure::open);
  // A source that can't be opened leaves no output file behind.
  EXPECT_FALSE(fs::exists(draft + "/missing.gz"));
  EXPECT_EQ(failureOf([&] { ReportFiles::gzipText("x", draft + "/no/folder.gz"); }), ReportFiles::Failure::write);
  // A folder where the source should be can't be read as one.
  fs::create_directories(draft + "/folder");
  EXPECT_EQ(failureOf([&] { ReportFiles::gzipFile(draft + "/folder", draft + "/folder.gz"); }),
            ReportFiles::Failure::open);
}

TEST_F(GzipWriterTest, PathsOutsideTheReportFoldersAreRefused) {
  std::string draft = ReportFiles::draftDirectory();
  put(root + "/secret.txt", "private");
  put(draft + "/note.txt", "note");
  fs::create_directory_symlink(root, draft + "/escape");
  fs::create_symlink(root + "/secret.txt", draft + "/link.txt");
  // Refused paths: one outside the report folders, one that escapes with "..", one through a
  // directory link, one through a file link, the drafts root itself, a sibling folder sharing its
  // name prefix, and a relative path.
  const std::string outside[] = {root + "/secret.txt", draft + "/../../secret.txt", draft + "/escape/secret.txt",
                                 draft + "/link.txt", data + "/Report Drafts", data + "/Report Drafts2/x",
                                 "Report Drafts/x"};
  for (const std::string& path : outside) {
    EXPECT_EQ(failureOf([&] { ReportFiles::gzipFile(path, draft + "/out.gz"); }), ReportFiles::Failure::open) << path;
    EXPECT_EQ(failureOf([&] { ReportFiles::gzipText("x", path); }), ReportFiles::Failure::write) << path;
    // Each refused path reports size -1, and remove leaves it alone; the checks below confirm the
    // outside file is intact.
    EXPECT_EQ(ReportFiles::size(path), -1) << path;
    ReportFiles::remove(path);
  }
  EXPECT_EQ(contents(root + "/secret.txt"), "private");
  EXPECT_TRUE(fs::exists(root + "/secret.txt"));
  // The telemetry export folder is the other place the UI may name.
  std::string exported = data + "/Telemetry/export/local-events.jsonl.gz";
  put(exported, *GzipData::compress("line\n"));
  // The telemetry export folder is accepted, and size reports the file's bytes on disk.
  EXPECT_EQ(ReportFiles::size(exported), static_cast<int64_t>(fs::file_size(exported)));
  EXPECT_EQ(ReportFiles::size(draft + "/note.txt"), 4);
}

TEST_F(GzipWriterTest, DraftsAreFreshFoldersAndGoWithTheirContents) {
  std::string first = ReportFiles::draftDirectory();
  std::string second = ReportFiles::draftDirectory();
  EXPECT_NE(first, second);
  for (const std::string& draft : {first, second}) {
    EXPECT_TRUE(fs::is_directory(draft));
    EXPECT_TRUE(fs::is_empty(draft));
  }
  // Each draft folder name is 36 characters, and two calls never return the same folder.
  EXPECT_EQ(fs::path(first).filename().string().size(), 36u);
  put(first + "/inner/a.txt", "a");
  // remove deletes the folder with its nested contents, leaves the other draft untouched, and size
  // then reports -1.
  ReportFiles::remove(first);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
  EXPECT_EQ(ReportFiles::size(first), -1);
}

}  // namespace
