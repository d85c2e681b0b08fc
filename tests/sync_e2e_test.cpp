// The browser program with a JavaScript bundle driving sync for real: a recovery phrase, a sync
// folder, sealed records, a sealed login, the recovery kit (its PDF rendered by pdftoppm, its QR
// code decoded by zbarimg), two instances writing to one folder at once, and damaged records.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/command_testing.h"
#include "base/encoding.h"
#include "base/json.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines the bundle printed as "RESULT <json>", by their "step".
std::map<std::string, velto::Value> results(const std::string& out) {
  std::map<std::string, velto::Value> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("RESULT ", 0) != 0) continue;
    auto parsed = velto::parseJSON(line.substr(7));
    if (parsed.ok() && parsed->isObject()) found[(*parsed)["step"].asString()] = (*parsed)["value"];
  }
  return found;
}

// What every bundle starts with: a print helper and a runner that exits 0, or 3 on a failure.
const char* kPrelude = R"(
  const S = NativeModules.VeltoSync;
  const out = (step, value) => console.log('RESULT ' + JSON.stringify({step, value}));
  const run = (body) => body().then(() => __platform.exit(0),
      (e) => { console.log('FAILED ' + (e && e.code) + ' ' + (e && e.message)); __platform.exit(3); });
)";

class SyncEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-sync-e2e-XXXXXX";
    scratch_ = mkdtemp(pattern);
    folder_ = scratch_ / "Shared Sync";
    fs::create_directories(scratch_ / "run");
    fs::permissions(scratch_ / "run", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(scratch_); }

  struct Process {
    pid_t pid = -1;
    fs::path out, err;
  };

  // Starts the program on its own data folder as a background test instance whose device-owner
  // check answers "granted", with the sync folder set, over a clean environment.
  Process start(const std::string& name, const std::string& bundle) {
    fs::path dir = scratch_ / name;
    fs::create_directories(dir);
    std::ofstream(dir / "bundle.js") << kPrelude << bundle;
    std::map<std::string, std::string> env = {
        {"HOME", (scratch_ / "home").string()},
        {"PATH", "/usr/bin:/bin"},
        {"XDG_RUNTIME_DIR", (scratch_ / "run").string()},
        {"VELTO_SYSTEM_LOG", (dir / "system.log").string()},
        {"VELTO_DATA_DIR", (dir / "data").string()},
        {"VELTO_BACKGROUND", "1"},
        {"VELTO_TEST", "reauth=granted"},
        {"VELTO_INSTANCE", "syncFolder=" + folder_.string()},
        {"UI_BUNDLE", (dir / "bundle.js").string()},
        {"LANG", "en_US.UTF-8"},
    };
    Process p{-1, dir / "stdout", dir / "stderr"};
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    p.pid = fork();
    if (p.pid == 0) {
      int o = open(p.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(p.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> envp;
      for (auto& v : envText) envp.push_back(v.data());
      envp.push_back(nullptr);
      char* argv[] = {const_cast<char*>(VELTO_PROGRAM), nullptr};
      execve(VELTO_PROGRAM, argv, envp.data());
      _exit(127);
    }
    return p;
  }

  // Waits at most 60 s; answers the exit status (-1 when it had to be killed) and its output.
  std::pair<int, std::string> finish(const Process& p) {
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(p.pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(p.pid, SIGKILL);
        waitpid(p.pid, &status, 0);
        return {-1, readFile(p.out) + readFile(p.err)};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(p.out)};
  }

  std::map<std::string, velto::Value> runBundle(const std::string& name, const std::string& bundle) {
    Process p = start(name, bundle);
    auto [status, out] = finish(p);
    EXPECT_EQ(status, 0) << out << readFile(p.err);
    return results(out);
  }

  // Runs a program; answers its exit status and standard output.
  static std::pair<int, std::string> tool(const std::string& command) {
    auto ran = velto::testing::runCommand(command);
    return {ran.status, ran.output};
  }

  fs::path scratch_, folder_;
};

TEST_F(SyncEndToEnd, PhraseFolderRecordsLoginAndRecoveryKit) {
  auto r = runBundle("first", R"(
    run(async () => {
      out('core', S.core);
      out('info', await S.folderInfo(null));
      out('created', await S.createPhrase('main'));
      const folder = (await S.folderInfo(null)).path;
      await S.createChain(folder);
      out('status', await S.chainStatus(folder));
      const id = await S.write(folder, 'bookmarks', JSON.stringify({title: 'Velto'}));
      const login = {k: 'pw:https://example.com', v: {o: 'https://example.com', u: 'ada', p: 'correct horse'}};
      await S.write(folder, 'logins', JSON.stringify(login));
      out('bookmarks', (await S.read(folder, 'bookmarks', [])).files.map(f => [f.id === id, JSON.parse(f.payload)]));
      const first = (await S.read(folder, 'logins', [])).files[0];
      out('login', JSON.parse(first.payload));
      // Written back as the UI sees it, the login is stored plain again and reads back the same.
      await S.write(folder, 'logins', first.payload);
      const both = (await S.read(folder, 'logins', [])).files.map(f => JSON.parse(f.payload).v.s);
      out('sealedTwice', both);
      out('local', await S.openLocal(await S.sealLocal('local state')));
      out('words', await S.recoveryWords());
      out('qr', await S.qrCode());
      out('copied', await S.copyRecoveryKit());
      out('preview', (await S.recoveryKitPreview(300)).slice(0, 22));
    });
  )");
  EXPECT_EQ(r["core"], velto::Value("native"));
  EXPECT_EQ(r["info"]["path"], velto::Value(folder_.string()));
  EXPECT_EQ(r["info"]["iCloudAvailable"], velto::Value(true));
  EXPECT_EQ(r["created"], velto::Value(true));
  EXPECT_EQ(r["status"], velto::Value("ok"));
  EXPECT_EQ(velto::JSONText(r["bookmarks"]), R"([[true,{"title":"Velto"}]])");
  // The UI gets the password only sealed; the record in the folder holds it plain and sealed.
  const velto::Value& login = r["login"];
  EXPECT_EQ(login["v"]["o"], velto::Value("https://example.com"));
  EXPECT_TRUE(login["v"]["s"].isString());
  EXPECT_EQ(login["v"].find("p"), nullptr);
  ASSERT_EQ(r["sealedTwice"].asArray().size(), 2u);
  EXPECT_EQ(r["sealedTwice"].asArray()[0], r["sealedTwice"].asArray()[1]);
  EXPECT_EQ(r["local"], velto::Value("local state"));
  EXPECT_EQ(r["preview"], velto::Value("data:image/png;base64,"));
  // The key file of this isolated instance, and no plain text in the folder.
  EXPECT_EQ(fs::file_size(scratch_ / "first" / "data" / "sync-key-main"), 32u);
  for (auto& entry : fs::recursive_directory_iterator(folder_))
    if (entry.is_regular_file()) EXPECT_EQ(readFile(entry.path()).find("correct horse"), std::string::npos);

  ASSERT_TRUE(r["words"].isArray());
  ASSERT_EQ(r["words"].asArray().size(), 24u);
  std::string phrase;
  for (auto& w : r["words"].asArray()) phrase += (phrase.empty() ? "" : " ") + w.asString();

  // The on-screen QR code decodes to the words joined by spaces.
  const std::string& qr = r["qr"].asString();
  ASSERT_EQ(qr.rfind("data:image/png;base64,", 0), 0u);
  auto png = velto::encoding::base64Decode(qr.substr(22));
  ASSERT_TRUE(png);
  std::ofstream(scratch_ / "qr.png", std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
  auto [zbar, decoded] = tool("zbarimg --quiet --raw '" + (scratch_ / "qr.png").string() + "'");
  EXPECT_EQ(zbar, 0);
  EXPECT_EQ(decoded, phrase + "\n");

  // The kit copied for pasting: a one-page US Letter PDF a real reader renders, titled.
  EXPECT_EQ(r["copied"], velto::Value(true));
  fs::path kit = scratch_ / "run" / "Velto Recovery Kit" / "Velto Recovery Kit.pdf";
  ASSERT_TRUE(fs::exists(kit));
  EXPECT_EQ(fs::status(kit.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  auto [info, facts] = tool("pdfinfo '" + kit.string() + "'");
  EXPECT_EQ(info, 0);
  EXPECT_THAT(facts, HasSubstr("Title:           Velto Recovery Kit"));
  EXPECT_THAT(facts, HasSubstr("Pages:           1"));
  EXPECT_THAT(facts, HasSubstr("612 x 792 pts (letter)"));
  auto [render, ignored] = tool("pdftoppm -r 100 -png -singlefile '" + kit.string() + "' '" +
                                (scratch_ / "page").string() + "'");
  EXPECT_EQ(render, 0);
  EXPECT_GT(fs::file_size(scratch_ / "page.png"), 1000u);
  // The page's QR code decodes to the same words; its text holds every word.
  auto [pageScan, pageDecoded] = tool("zbarimg --quiet --raw '" + (scratch_ / "page.png").string() + "'");
  EXPECT_EQ(pageScan, 0);
  EXPECT_EQ(pageDecoded, phrase + "\n");
  auto [text, pageText] = tool("pdftotext '" + kit.string() + "' -");
  EXPECT_EQ(text, 0);
  for (auto& w : r["words"].asArray()) EXPECT_THAT(pageText, HasSubstr(w.asString()));

  // The next start removes the kit left for copying.
  runBundle("restart", "setTimeout(() => __platform.exit(0), 300);");
  EXPECT_FALSE(fs::exists(kit.parent_path()));
}

TEST_F(SyncEndToEnd, TwoInstancesKeepEachOthersRecordsAndDamageIsReportedWithItsAge) {
  auto setup = runBundle("setup", R"(
    run(async () => {
      await S.createPhrase('main');
      await S.createChain((await S.folderInfo(null)).path);
      out('words', (await S.recoveryWords()).join(' '));
    });
  )");
  std::string phrase = setup["words"].asString();
  ASSERT_FALSE(phrase.empty());

  // The same chain from two instances at once: one unlocks its stored key, the other enters
  // the phrase; each writes 25 records, then waits to see all 50.
  auto writer = [&](const std::string& unlock) {
    return unlock + R"(
      const folder = (await S.folderInfo(null)).path;
      const mine = [];
      for (let i = 0; i < 25; i++) mine.push(await S.write(folder, 'notes', JSON.stringify({i})));
      let seen = [];
      for (let tries = 0; tries < 200 && seen.length < 50; tries++) {
        seen = (await S.read(folder, 'notes', [])).files.map(f => f.id);
        await new Promise(r => setTimeout(r, 50));
      }
      out('mine', mine);
      out('seen', seen);
    });)";
  };
  Process a = start("setup", writer("run(async () => { if (!await S.unlock('main')) throw new Error('no key');"));
  Process b = start("other", writer("run(async () => { const e = await S.enterPhrase('main', '" + phrase +
                                    "', (await S.folderInfo(null)).path); if (!e.ok) throw new Error(JSON.stringify(e));"));
  auto [statusA, outA] = finish(a);
  auto [statusB, outB] = finish(b);
  ASSERT_EQ(statusA, 0) << outA;
  ASSERT_EQ(statusB, 0) << outB;
  auto ra = results(outA), rb = results(outB);
  std::set<std::string> written;
  for (auto* r : {&ra, &rb})
    for (auto& id : (*r)["mine"].asArray()) written.insert(id.asString());
  ASSERT_EQ(written.size(), 50u);
  for (auto* r : {&ra, &rb}) {
    std::set<std::string> seen;
    for (auto& id : (*r)["seen"].asArray()) seen.insert(id.asString());
    EXPECT_EQ(seen, written);
  }

  // Damage three records by hand: cut one short, flip a byte of another, replace a third by
  // another program's bytes. They are reported with their age; the other 47 still read.
  std::vector<fs::path> records;
  for (auto& e : fs::recursive_directory_iterator(folder_))
    if (e.is_regular_file() && e.path().extension() == ".qms") records.push_back(e.path());
  ASSERT_EQ(records.size(), 50u);
  std::sort(records.begin(), records.end());
  fs::resize_file(records[0], fs::file_size(records[0]) / 2);
  {
    std::fstream f(records[1], std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(40);
    f.put('\x5a');
  }
  std::ofstream(records[2], std::ios::binary | std::ios::trunc) << "%PDF-1.4 another program's file";
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(records[2], old);
  auto read = runBundle("reader", R"(
    run(async () => {
      await S.unlock('main') || (await S.enterPhrase('main', ')" + phrase + R"(', (await S.folderInfo(null)).path));
      const listing = await S.read((await S.folderInfo(null)).path, 'notes', []);
      out('files', listing.files.length);
      out('damaged', listing.damaged);
      out('present', listing.present.length);
    });
  )");
  EXPECT_EQ(read["files"], velto::Value(47));
  EXPECT_EQ(read["present"], velto::Value(50));
  ASSERT_EQ(read["damaged"].asArray().size(), 3u);
  std::map<std::string, double> ages;
  for (auto& d : read["damaged"].asArray()) ages[d["id"].asString()] = d["age"].asDouble();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ages.count(records[i].stem().string())) << records[i];
  double foreignAge = ages[records[2].stem().string()];
  EXPECT_GT(foreignAge, 2 * 3600 * 1000.0 - 60000);  // milliseconds
  EXPECT_LT(foreignAge, 2 * 3600 * 1000.0 + 60000);
  EXPECT_GE(ages[records[0].stem().string()], 0);
}

}  // namespace
