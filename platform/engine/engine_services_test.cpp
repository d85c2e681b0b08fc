/*
 * Tests engine services through the VcCallTest base, whose call() runs a named vc_ function on
 * JSON text and whose result is compared as a Value; after restart() each test expects only what
 * was kept on disk. The cases check that addresses survive a restart but logins and private data
 * do not, and that a password's hex never lands in the profile folder. They also check that
 * clearing site and form data empties cookies, local storage and addresses while history stays.
 * Password export must write a new owner-only CSV and replace a chosen file or link. Extension ids
 * must come from the manifest key however it is spelled, and download commands must reach the
 * event sink.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_call_test.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/tab.h"
#include "platform/engine/window.h"
#include "platform/engine/vc_functions.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using velto::Value;

// Every test here runs under the VcCallTest base named "engine-services"; path_, dir_, engine_,
// json() and restart() all come from that base.
class EngineServicesTest : public test::VcCallTest {
 protected:
  EngineServicesTest() : VcCallTest("engine-services") {}
};

TEST_F(EngineServicesTest, WhatARestartKeeps) {
  // Valid hex is accepted; "zz" is not hex, so the second add fails with "bad arguments" and the
  // first entry stays as it was.
  EXPECT_EQ(call("vc_passwords_add", R"({"origin":"https://a.com","username":"u","passwordHex":"7077"})"),
            json(R"({"ok":true})"));
  EXPECT_EQ(call("vc_passwords_add", R"({"origin":"https://a.com","username":"u","passwordHex":"zz"})")["error"],
            Value("bad arguments"));
  // Reveal hands back the text the stored hex spelled, not the hex itself.
  EXPECT_EQ(call("vc_passwords_reveal", R"({"origin":"https://a.com","username":"u"})")["password"], Value("pw"));
  call("vc_autofill_save_address", R"({"address":{"name":"Ann"}})");
  // Private sessions keep their own, in memory.
  call("vc_autofill_save_address", R"({"address":{"name":"Private"},"offTheRecord":true})");
  // Only the private address is listed for offTheRecord, so the private session and the profile
  // don't share entries.
  EXPECT_EQ(call("vc_autofill_addresses", R"({"offTheRecord":true})")["addresses"].asArray().size(), 1u);

  restart();
  auto addresses = call("vc_autofill_addresses", "{}")["addresses"];
  // Only "Ann" comes back, because the private address lived in memory.
  ASSERT_EQ(addresses.asArray().size(), 1u);
  EXPECT_EQ(addresses.asArray()[0]["name"], Value("Ann"));
  // Saved logins aren't written unencrypted: a restart doesn't have them.
  EXPECT_EQ(call("vc_passwords_list", "{}"), json(R"({"passwords":[]})"));
  // Only the folder's own entries are read, not subfolders; none may contain the password's hex
  // text.
  for (const auto& entry : fs::directory_iterator(path_)) {
    std::ifstream in(entry.path());
    std::string contents((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(contents.find("7077"), std::string::npos) << entry.path();
  }
}

// One item of each kind is stored, then only siteData and formData are cleared. Both the live
// cookie jar and what a fresh engine reads from disk are checked.
TEST_F(EngineServicesTest, ClearingSiteDataAndFormDataLeavesNothingToReadBack) {
  auto window = engine_->newBrowserWindow(engine_->defaultProfile(), "normal");
  TabRef tab = window->openTab("https://a.test/", engine_->defaultProfile(), true);
  // Sends a DevTools method to the tab and pumps the main run loop until idle so the callback has
  // run. It returns the reply as JSON text, or "error" when no reply came.
  auto devTools = [&](const std::string& method, const char* params) {
    std::string answer;
    tab->devToolsCall(method, json(params), std::chrono::seconds(1),
                      [&](std::optional<Value> reply, std::optional<std::string>) {
                        answer = reply ? velto::JSONText(*reply) : "error";
                      });
    foundation::RunLoop::main().runUntilIdle();
    return answer;
  };
  EXPECT_EQ(devTools("Network.setCookie", R"({"name":"sid","value":"1","url":"https://a.test/"})"), R"({"success":true})");
  call("vc_local_storage_write", R"({"origin":"https://a.test","items":{"k":"1"}})");
  call("vc_autofill_save_address", R"({"address":{"name":"Ann"}})");
  call("vc_history_add", R"({"url":"https://a.test/"})");

  // history is neither siteData nor formData, which is why its entry is expected to remain.
  EXPECT_EQ(call("vc_browsing_data_clear", R"({"types":["siteData","formData"]})"), json(R"({"ok":true})"));
  EXPECT_EQ(devTools("Network.getAllCookies", "{}"), R"({"cookies":[]})");
  restart();  // and nothing of it comes back from the files
  EXPECT_EQ(call("vc_local_storage_read", R"({"origin":"https://a.test"})"), json(R"({"items":{}})"));
  EXPECT_EQ(call("vc_autofill_addresses", "{}"), json(R"({"addresses":[]})"));
  EXPECT_EQ(call("vc_history_query", "{}")["entries"].asArray().size(), 1u) << "other kinds stay";
  // A window and tab are opened afresh after the restart before cookies are asked for again, so
  // the empty list reflects what the new engine loaded.
  window = engine_->newBrowserWindow(engine_->defaultProfile(), "normal");
  tab = window->openTab("https://a.test/", engine_->defaultProfile(), true);
  EXPECT_EQ(devTools("Network.getAllCookies", "{}"), R"({"cookies":[]})");
}

TEST_F(EngineServicesTest, ExportMakesANewPrivateFileOnly) {
  // The username u,"q" holds a comma and quotes, so each CSV field must be quoted with inner
  // quotes doubled: u,"q" becomes "u,""q""".
  call("vc_passwords_add", R"({"origin":"https://a.com","username":"u,\"q\"","passwordHex":"7077"})");
  std::string out = (dir_ / "export.csv").string();
  EXPECT_EQ(call("vc_passwords_export", velto::JSONText(Value::object({{"path", out}}))), json(R"({"status":"succeeded"})"));
  std::ifstream in(out);
  std::string contents((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(contents, "url,username,password\n\"https://a.com\",\"u,\"\"q\"\"\",\"pw\"\n");
  // Masking with perms::all keeps only the permission bits, which must be exactly 0600.
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // An existing file is never overwritten.
  EXPECT_EQ(call("vc_passwords_export", velto::JSONText(Value::object({{"path", out}}))), json(R"({"status":"failed"})"));
}

// The existing file is readable by everyone and longer than the export. With replace true it must
// end up holding only the new contents, at 0600, with no ".tmp" file left beside it.
TEST_F(EngineServicesTest, ExportReplacesAFileTheUserChoseToReplace) {
  call("vc_passwords_add", R"({"origin":"https://a.com","username":"u","passwordHex":"7077"})");
  std::string out = (dir_ / "export.csv").string();
  fs::create_directories(dir_);
  { std::ofstream(out) << "an older, longer export that everyone could read\n"; }
  fs::permissions(out, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  auto args = velto::JSONText(Value::object({{"path", out}, {"replace", true}}));
  EXPECT_EQ(call("vc_passwords_export", args), json(R"({"status":"succeeded"})"));
  std::ifstream in(out);
  std::string contents((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(contents, "url,username,password\n\"https://a.com\",\"u\",\"pw\"\n");
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(out + ".tmp"));
  // A link put where the file was is replaced itself; what it points at stays untouched.
  std::string elsewhere = (dir_ / "elsewhere").string();
  { std::ofstream(elsewhere) << "keep"; }
  fs::remove(out);
  // out now is a symlink to elsewhere; the export must put a regular file in its place.
  fs::create_symlink(elsewhere, out);
  EXPECT_EQ(call("vc_passwords_export", args), json(R"({"status":"succeeded"})"));
  EXPECT_FALSE(fs::is_symlink(out));
  std::ifstream kept(elsewhere);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "keep");
}

TEST_F(EngineServicesTest, InstallReadsHandWrittenManifestsAndKeysPaddedOrNot) {
  // The id is the first 16 bytes of the key's digest, a nibble per letter from "a".
  std::vector<uint8_t> key = {9, 8, 7, 6, 5, 4, 3};
  auto digest = velto::crypto::sha256(key);
  std::string expected;
  // Worked case: a digest byte 0x3c gives 'a'+3 = 'd' then 'a'+12 = 'm', so the 16 bytes give a
  // 32-letter id.
  for (int i = 0; i < 16; ++i) {
    expected += static_cast<char>('a' + (digest[i] >> 4));
    expected += static_cast<char>('a' + (digest[i] & 15));
  }
  // Seven bytes don't fill whole 3-byte groups (7 = 2×3 + 1), so the base64 text ends in padding;
  // the assert makes sure the padded and unpadded forms really differ.
  std::string padded = velto::encoding::base64Encode(key);
  ASSERT_EQ(padded.back(), '=');
  std::string unpadded = padded.substr(0, padded.find('='));
  int n = 0;
  // Three spellings of one key: padded, unpadded, and unpadded broken by a newline and spaces
  // after four characters. Each must give the same id.
  for (const std::string& k : {padded, unpadded, unpadded.substr(0, 4) + "\n  " + unpadded.substr(4)}) {
    // Each spelling gets its own folder: ext0, ext1, ext2.
    fs::path folder = dir_ / ("ext" + std::to_string(n++));
    fs::create_directories(folder);
    // The manifest has a comment, unquoted names, single quotes and a trailing comma, so install
    // must accept this relaxed JSON form.
    std::ofstream(folder / "manifest.json") << "{\n  // hand-written\n  name: 'E', version: '1',\n  key: "
                                            << velto::JSONText(Value(k)) << ",\n}\n";
    auto answer = call("vc_extensions_install", velto::JSONText(Value::object({{"path", folder.string()}})));
    EXPECT_EQ(answer["id"], Value(expected)) << k;
  }
}

TEST_F(EngineServicesTest, DownloadCommandsChangeStateAndTellTheSink) {
  // events is static because the sink is a lambda without captures, converted to a plain function
  // pointer, and such a lambda can only reach storage that isn't local.
  static std::vector<std::pair<std::string, std::string>> events;
  events.clear();
  vc_engine_set_event_sink([](void*, const char* n, const char* d) { events.emplace_back(n, d); }, nullptr);
  testing::addDownload(path_, json(R"({"id":"d1","state":"in_progress"})"));
  EXPECT_EQ(call("vc_downloads_command", R"({"id":"d1","command":"cancel"})"), json(R"({"ok":true})"));
  // The unknown id d2 fails with an error text.
  EXPECT_EQ(call("vc_downloads_command", R"({"id":"d2","command":"cancel"})")["error"], Value("no download with that id"));
  ASSERT_EQ(events.size(), 2u);
  // The event checked is the second one, carrying the download's new state and the profile path.
  EXPECT_EQ(json(events[1].second)["download"]["state"], Value("cancelled"));
  EXPECT_EQ(json(events[1].second)["profile"], Value(path_));
}

}  // namespace
}  // namespace engine
