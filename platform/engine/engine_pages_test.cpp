/*
 * Tests the engine's page-data calls (history, bookmarks, HTML export, local storage, registrable
 * domains, extension sync state, saver settings and the automation channel) by sending JSON
 * arguments through the fixture's call helper and checking the JSON replies. Many tests write,
 * call restart() and then read, to show the state survives an engine restart. Replies are checked
 * for an ok or error member, or compared whole against json(...). dir_ and engine_ come from the
 * VcCallTest fixture.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_call_test.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/vc_functions.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using velto::Value;

class EnginePagesTest : public test::VcCallTest {
 protected:
  EnginePagesTest() : VcCallTest("engine-pages") {}
  // Collects the url of each entry in the reply's entries array, in reply order, so a test can
  // check ordering against a plain vector.
  static std::vector<std::string> urls(const Value& reply) {
    std::vector<std::string> out;
    for (const Value& entry : reply["entries"].asArray()) out.push_back(entry["url"].asString());
    return out;
  }
};

TEST_F(EnginePagesTest, HistoryIsAnsweredNewestFirstAndSurvivesARestart) {
  // Times are given explicitly, so the order the query returns depends on the time field and not
  // on the order of the calls.
  EXPECT_TRUE(call("vc_history_add", R"({"url":"https://a.test/","title":"Alpha","time":3000})").find("ok"));
  EXPECT_TRUE(call("vc_history_add", R"({"url":"https://b.test/","title":"Beta","time":5000})").find("ok"));
  // Imported visits of the past fall into place; entries without a url are skipped.
  EXPECT_EQ(call("vc_history_import", R"({"entries":[{"url":"https://old.test/","time":1000},{"title":"x"}]})"),
            json(R"({"imported":1})"));
  // An add without a url is answered with an error.
  EXPECT_TRUE(call("vc_history_add", R"({"title":"no url"})").find("error"));

  // Querying only after a restart shows that added and imported visits were stored.
  restart();
  // Newest first by time: b at 5000, a at 3000, old at 1000.
  EXPECT_EQ(urls(call("vc_history_query", "{}")),
            (std::vector<std::string>{"https://b.test/", "https://a.test/", "https://old.test/"}));
  // The text filter matches the title regardless of case: "ALPHA" finds the entry titled "Alpha".
  EXPECT_EQ(urls(call("vc_history_query", R"({"text":"ALPHA"})")), std::vector<std::string>{"https://a.test/"});
  // The limit keeps only the newest entry.
  EXPECT_EQ(urls(call("vc_history_query", R"({"limit":1})")), std::vector<std::string>{"https://b.test/"});
  // Since 2000 drops old.test at 1000 and keeps b and a.
  EXPECT_EQ(urls(call("vc_history_query", R"({"since":2000})")),
            (std::vector<std::string>{"https://b.test/", "https://a.test/"}));

  // Only urls that were present count, so none.test adds nothing and deleted is 1.
  EXPECT_EQ(call("vc_history_delete_urls", R"({"urls":["https://a.test/","https://none.test/"]})"),
            json(R"({"deleted":1})"));
  // Clearing browsing data from a moment on keeps the visits before it.
  call("vc_browsing_data_clear", R"({"types":["history"],"since":4000})");
  // a.test was deleted and clearing from 4000 removed b.test at 5000, so only old.test at 1000
  // should remain.
  restart();
  EXPECT_EQ(urls(call("vc_history_query", "{}")), std::vector<std::string>{"https://old.test/"});
  // Clearing from 0 removes every remaining visit.
  call("vc_browsing_data_clear", R"({"types":["history"],"since":0})");
  EXPECT_TRUE(call("vc_history_query", "{}")["entries"].asArray().empty());
}

TEST_F(EnginePagesTest, WatchedHistoryAndBookmarksSendTheirChanges) {
  // The sink is a captureless lambda passed as a function pointer, so it records into a static
  // vector rather than a capture.
  static std::vector<std::string> events;
  // The static keeps its contents across runs of this test, so it is emptied first.
  events.clear();
  // Only the event name is recorded; the third argument is ignored.
  vc_engine_set_event_sink([](void*, const char* name, const char*) { events.push_back(name); }, nullptr);
  call("vc_history_add", R"({"url":"https://a.test/"})");
  // Without a watch, adding history sends no event.
  EXPECT_TRUE(events.empty());
  // The on flag must be a boolean; a string is refused.
  EXPECT_TRUE(call("vc_history_watch", R"({"on":"yes"})").find("error"));
  call("vc_history_watch", R"({"on":true})");
  call("vc_bookmarks_watch", R"({"on":true})");
  call("vc_history_add", R"({"url":"https://a.test/"})");
  call("vc_bookmarks_apply", R"({"changes":[{"op":"add","title":"A","url":"https://a.test/"}]})");
  // After history watching is turned off, the next add sends nothing, so exactly one event of each
  // kind is expected.
  call("vc_history_watch", R"({"on":false})");
  call("vc_history_add", R"({"url":"https://a.test/"})");
  EXPECT_EQ(events, (std::vector<std::string>{"history.changed", "bookmarks.changed"}));
}

TEST_F(EnginePagesTest, BookmarkChangesApplyAllOrNothingAndSurviveARestart) {
  // Both adds go in one batch; the reply's ids follow the order of the changes.
  Value added = call("vc_bookmarks_apply", R"({"changes":[
      {"op":"add","parentId":"1","title":"Folder"},
      {"op":"add","parentId":"1","title":"First","url":"https://first.test/","index":0}]})");
  ASSERT_EQ(added["ids"].asArray().size(), 2u);
  std::string folder = added["ids"].asArray()[0].asString();
  std::string first = added["ids"].asArray()[1].asString();

  // A folder moved into its own child, or a change on a missing id, leaves the tree untouched.
  Value inner = call("vc_bookmarks_apply",
                     R"({"changes":[{"op":"add","parentId":")" + folder + R"(","title":"Inner"}]})");
  std::string innerId = inner["ids"].asArray()[0].asString();
  // Snapshot of the tree, to show every refused batch leaves it exactly as it was.
  Value before = call("vc_bookmarks_tree", "{}");
  // Each batch is refused as a whole. The first has a valid rename before a move of a folder into
  // its own child, the second a valid remove before an id that doesn't exist, the third removes id
  // "0", and the fourth uses an unknown op. FIRST, FOLDER and INNER are placeholders for the real
  // ids.
  const char* refused[] = {
      R"({"changes":[{"op":"update","id":"FIRST","title":"Renamed"},{"op":"move","id":"FOLDER","parentId":"INNER"}]})",
      R"({"changes":[{"op":"remove","id":"FIRST"},{"op":"remove","id":"999"}]})",
      R"({"changes":[{"op":"remove","id":"0"}]})",
      R"({"changes":[{"op":"rename","id":"FIRST"}]})",
  };
  // change is taken by value, so the placeholders are replaced in a copy of the literal.
  for (std::string change : refused) {
    for (auto [word, id] : {std::pair{"FIRST", first}, {"FOLDER", folder}, {"INNER", innerId}})
      for (size_t at; (at = change.find(word)) != std::string::npos;) change.replace(at, strlen(word), id);
    EXPECT_TRUE(call("vc_bookmarks_apply", change).find("error")) << change;
    // An unchanged tree after an error shows the valid changes earlier in the batch were not
    // applied either.
    EXPECT_EQ(call("vc_bookmarks_tree", "{}"), before) << change;
  }

  // Into the folder that follows it among the same siblings, at the end of that folder.
  call("vc_bookmarks_apply", R"({"changes":[{"op":"move","id":")" + first + R"(","parentId":")" + folder + R"("}]})");
  // Restart before reading, so the checks below are on the stored tree.
  restart();
  Value tree = call("vc_bookmarks_tree", "{}");
  // The first child of the root is the folder with id "1" that both nodes were added to.
  const Value& bar = tree["root"]["children"].asArray()[0];
  // After the move, Folder is the only node left directly in it.
  ASSERT_EQ(bar["children"].asArray().size(), 1u);
  const Value& moved = bar["children"].asArray()[0];
  EXPECT_EQ(moved["title"].asString(), "Folder");
  ASSERT_EQ(moved["children"].asArray().size(), 2u);
  // Inner keeps its place, and the moved bookmark comes after it at the end of Folder.
  EXPECT_EQ(moved["children"].asArray()[0]["title"].asString(), "Inner");
  EXPECT_EQ(moved["children"].asArray()[1]["url"].asString(), "https://first.test/");
  // Ids keep counting after a restart: a new one never repeats an old one.
  Value next = call("vc_bookmarks_apply", R"({"changes":[{"op":"add","title":"Z","url":"https://z.test/"}]})");
  // Compared against ids handed out before the restart.
  EXPECT_NE(next["ids"].asArray()[0].asString(), first);
  EXPECT_NE(next["ids"].asArray()[0].asString(), innerId);
}

TEST_F(EnginePagesTest, TheHtmlExportEscapesTitlesAndAddresses) {
  // The title and url hold quotes, ampersands and angle brackets, so the export must escape both.
  call("vc_bookmarks_apply",
       R"({"changes":[{"op":"add","title":"<b>Tom & \"Jerry\"</b>","url":"https://a.test/?q=\"><script>"}]})");
  fs::path out = dir_ / "bookmarks.html";
  EXPECT_TRUE(call("vc_bookmarks_export_html", "{\"path\":\"" + out.string() + "\"}").find("ok"));
  std::stringstream html;
  html << std::ifstream(out).rdbuf();
  // In both the HREF and the text, " becomes &quot;, < becomes &lt;, > becomes &gt; and & becomes
  // &amp;.
  EXPECT_NE(html.str().find("<A HREF=\"https://a.test/?q=&quot;&gt;&lt;script&gt;\">&lt;b&gt;Tom &amp; "
                            "&quot;Jerry&quot;&lt;/b&gt;</A>"),
            std::string::npos)
      << html.str();
  // A relative path is refused.
  EXPECT_TRUE(call("vc_bookmarks_export_html", R"({"path":"relative.html"})").find("error"));
  // A path whose directory doesn't exist gives an error.
  EXPECT_TRUE(call("vc_bookmarks_export_html", "{\"path\":\"" + (dir_ / "no/such/dir/x.html").string() + "\"}")
                  .find("error"));
}

TEST_F(EnginePagesTest, LocalStorageIsKeptPerOriginAndNullRemovesAKey) {
  EXPECT_TRUE(call("vc_local_storage_write", R"({"origin":"https://a.test","items":{"k":"1","j":"2"}})").find("ok"));
  // Item values must be strings; a number is refused, and the later read shows k kept "1".
  EXPECT_TRUE(call("vc_local_storage_write", R"({"origin":"https://a.test","items":{"k":3}})").find("error"));
  // A null value removes the key j.
  call("vc_local_storage_write", R"({"origin":"https://a.test","items":{"j":null}})");
  restart();
  EXPECT_EQ(call("vc_local_storage_read", R"({"origin":"https://a.test"})"), json(R"({"items":{"k":"1"}})"));
  // With a key the reply holds that key's value alone instead of all items.
  EXPECT_EQ(call("vc_local_storage_read", R"({"origin":"https://a.test","key":"k"})"), json(R"({"value":"1"})"));
  // An origin with nothing stored reads as empty items, not as an error.
  EXPECT_EQ(call("vc_local_storage_read", R"({"origin":"https://b.test"})"), json(R"({"items":{}})"));
}

TEST_F(EnginePagesTest, RegistrableDomainsOfHosts) {
  // Cases: mixed case is lowered, the two-label suffix co.uk is kept, a bare domain stays as it
  // is, localhost and IP addresses come back unchanged, and a trailing dot is dropped. Reply keys
  // keep each host as it was sent.
  Value reply = call("vc_registrable_domains", R"({"hosts":["www.Example.com","a.b.example.co.uk","example.com",
      "localhost","127.0.0.1","[::1]","shop.example.com."]})");
  EXPECT_EQ(reply, json(R"({"domains":{"www.Example.com":"example.com","a.b.example.co.uk":"example.co.uk",
      "example.com":"example.com","localhost":"localhost","127.0.0.1":"127.0.0.1","[::1]":"[::1]",
      "shop.example.com.":"example.com"}})"));
}

TEST_F(EnginePagesTest, ExtensionSyncStateIsWhatWasLastApplied) {
  // Before anything is applied, the state has no entries.
  EXPECT_EQ(call("vc_extensions_sync_state", "{}"), json(R"({"entries":[]})"));
  call("vc_extensions_sync_apply", R"({"entries":[{"id":"abc","enabled":true}]})");
  restart();
  EXPECT_EQ(call("vc_extensions_sync_state", "{}"), json(R"({"entries":[{"id":"abc","enabled":true}]})"));
  // Only the shape of these replies is checked: a failures member and an ok.
  EXPECT_TRUE(call("vc_extensions_load_health", "{}").find("failures"));
  EXPECT_TRUE(call("vc_extensions_watch_actions", R"({"on":true})").find("ok"));
}

TEST_F(EnginePagesTest, SaverSettingsAreKeptAndKeepSitesAreChecked) {
  // The default battery mode is auto; an unknown mode is refused.
  EXPECT_EQ(call("vc_battery_saver", "{}"), json(R"({"mode":"auto"})"));
  EXPECT_TRUE(call("vc_battery_saver", R"({"mode":"sometimes"})").find("error"));
  call("vc_battery_saver", R"({"mode":"on"})");
  call("vc_memory_saver", R"({"on":true,"keepActiveSites":["mail.example.com","*.docs.test"]})");
  struct Case {
    const char* site;
    bool valid;
  } sites[] = {{"example.com", true}, {"*.example.com", true}, {"https://example.com", false},
               {"example.com/path", false}, {"", false}, {"a..b", false}, {"has space.com", false}};
  for (const Case& c : sites)
    EXPECT_EQ(call("vc_memory_saver", std::string(R"({"validate":")") + c.site + "\"}"),
              Value::object({{"valid", c.valid}}))
        << c.site;
  // A list with one bad site changes nothing.
  EXPECT_TRUE(call("vc_memory_saver", R"({"keepActiveSites":["ok.test","bad/site"]})").find("error"));
  // After the restart the first list is still stored, since the list with a bad site was refused.
  restart();
  EXPECT_EQ(call("vc_battery_saver", "{}"), json(R"({"mode":"on"})"));
  EXPECT_EQ(call("vc_memory_saver", "{}"),
            json(R"({"on":true,"keepActiveSites":["mail.example.com","*.docs.test"]})"));
}

TEST_F(EnginePagesTest, TheAutomationChannelOwnsItsActiveTabAndSessionsWhileItIsOn) {
  // A tab in the default profile whose id is passed as a number in each call.
  TabRef tab = ZozuvIzirTab::make(engine_->defaultProfile(), "https://a.test/");
  std::string id = std::to_string(tab->tabId());
  EXPECT_TRUE(call("vc_cli_devtools_open", R"({"tab":)" + id + "}").find("error"));  // control is off
  // The reply echoes the state: on, and the active tab id as an integer.
  EXPECT_EQ(call("vc_cli_control", R"({"on":true,"active":)" + id + "}"),
            Value::object({{"on", true}, {"active", int64_t(tab->tabId())}}));
  EXPECT_EQ(call("vc_cli_owns_tab", R"({"tab":)" + id + "}"), Value::object({{"owned", true}}));
  // The snapshot reports the tab's url.
  EXPECT_EQ(call("vc_cli_snapshot", R"({"tab":)" + id + "}")["url"].asString(), "https://a.test/");
  Value session = call("vc_cli_devtools_open", R"({"tab":)" + id + "}");
  ASSERT_TRUE(session.find("session"));
  std::string sid = session["session"].asString();
  // A send works while the session is open and is refused once it has been closed.
  EXPECT_TRUE(call("vc_cli_devtools_send", R"({"session":")" + sid + "\"}").find("ok"));
  EXPECT_TRUE(call("vc_cli_devtools_close", R"({"session":")" + sid + "\"}").find("ok"));
  EXPECT_TRUE(call("vc_cli_devtools_send", R"({"session":")" + sid + "\"}").find("error"));
  // A tab id no tab has, and an active tab that isn't one, count as none.
  for (const char* fn : {"vc_cli_snapshot", "vc_cli_click", "vc_cli_console_delta", "vc_cli_screenshot"})
    EXPECT_TRUE(call(fn, R"({"tab":-1})").find("error")) << fn;
  // An active id that belongs to no tab is reported back as -1.
  EXPECT_EQ(call("vc_cli_control", R"({"active":987654})")["active"], Value(int64_t(-1)));
  // Turning control off ends the sessions and the active tab.
  call("vc_cli_control", R"({"on":false})");
  // Once control is off, the tab is no longer owned.
  EXPECT_EQ(call("vc_cli_owns_tab", R"({"tab":)" + id + "}"), Value::object({{"owned", false}}));
}

}  // namespace
}  // namespace engine
