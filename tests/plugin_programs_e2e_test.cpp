// A UI bundle run by the real program (an ordinary instance on a scratch home) links a user
// plug-in's program: a private sealed copy in the program store, a link in ~/.local/bin that
// runs it and the login PATH line added once. While the first version's program runs, two newer
// versions are switched in; the running copy stays until its lease ends, and withdrawing the
// plug-in removes the link and every copy.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "base/crypto.h"
#include "base/encoding.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;

std::string hex(std::string_view data) {
  return velto::encoding::hexEncode(velto::crypto::sha256(velto::crypto::view(data)));
}

void put(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
  fs::permissions(path, mode);
}

bool waitFor(const std::function<bool()>& ready, std::future<velto_tests::Outcome>& run) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (run.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) return ready();
  }
  return true;
}

// The start-up file a new home gets for the login shell of this user, or nothing.
std::string startupFile() {
  const passwd* pw = ::getpwuid(::getuid());
  std::string shell = pw && pw->pw_shell ? fs::path(pw->pw_shell).filename().string() : "zsh";
  if (shell == "zsh") return ".zprofile";
  if (shell == "bash") return ".bash_profile";
  if (shell == "fish") return ".config/fish/conf.d/velto.fish";
  if (shell == "sh" || shell == "dash" || shell == "ksh" || shell == "mksh" || shell == "yash") return ".profile";
  return "";
}

size_t count(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
  return n;
}

TEST(PluginProgramsE2E, LinksAProgramSwitchesVersionsUnderALeaseAndWithdrawsIt) {
  fs::path scratch = velto_tests::MakeProgramScratch("velto-plugin-programs-e2e");
  ASSERT_FALSE(scratch.empty());
  fs::path home = scratch / "home", plugin = home / ".config/velto/plugins/hello";
  fs::path data = home / ".local/share/com.velto.browser", store = data / "Programs/hello", bin = home / ".local/bin";
  auto manifest = [](const std::string& v) { return R"({"name":"hello","version":")" + v + R"("})"; };
  // The program takes a lease on the version folder it runs from, as a long-running program of a
  // plug-in does, and runs until told to stop.
  auto program = [&](const std::string& v) {
    return "#!/bin/sh\nv=$(cd \"$(dirname \"$(readlink -f \"$0\")\")/..\" && pwd -P)\n: > \"$v/.leases/$$\"\n"
           "echo \"hello " + v + " $(basename \"$v\")\"\n"
           "while [ ! -e " + (scratch / "stop").string() + " ]; do sleep 0.05; done\n";
  };
  put(plugin / "plugin.json", manifest("1.0.0"));
  put(plugin / "bin/hello-tool", program("1.0.0"), fs::perms(0755));
  struct stat st {};
  ASSERT_EQ(::stat(plugin.c_str(), &st), 0);
  std::string id = std::to_string(static_cast<int32_t>(st.st_dev)) + ":" + std::to_string(st.st_ino);
  auto approval = [&](const std::string& v) { return hex(manifest(v) + std::string(1, '\0') + id); };

  std::ofstream(scratch / "bundle.js") << R"(
    const P = NativeModules.VeltoPlugins, D = NativeModules.VeltoDocuments;
    const out = [];
    const finish = (status) => { for (const line of out) console.log(line); __platform.exit(status); };
    const waitFor = (name) => new Promise(resolve => {
      const poll = () => { if (D.readDocument(name) != null) resolve(); else setTimeout(poll, 50); };
      poll();
    });
    const programs = [{name: 'hello-tool', path: 'bin/hello-tool'}];
    const link = async (label, version, approved) => {
      const r = await P.linkPrograms({name: 'hello', folderId: ')" + id + R"(', approved, version, programs});
      out.push(label + ' ' + r.ok + ' ' + (r.ok ? r.linked.join(',') + ' ' + r.adoption + ' ' + (r.binDir === ')" +
                                       bin.string() + R"(') : r.reason));
    };
    (async () => {
      try {
        out.push('registry ' + JSON.stringify(await P.programRegistry()));
        await link('link1', '1.0.0', ')" + approval("1.0.0") + R"(');
        await D.saveDocument('linked1.txt', 'yes');
        await waitFor('go1.txt');
        await link('link2', '2.0.0', ')" + approval("2.0.0") + R"(');
        await D.saveDocument('linked2.txt', 'yes');
        await waitFor('go-next.txt');
        await link('link3', '3.0.0', ')" + approval("3.0.0") + R"(');
        await D.saveDocument('linked3.txt', 'yes');
        await waitFor('go2.txt');
        await link('relink3', '3.0.0', ')" + approval("3.0.0") + R"(');
        await D.saveDocument('relinked.txt', 'yes');
        await waitFor('go3.txt');
        out.push('unlink ' + JSON.stringify(await P.unlinkPrograms('hello', ['hello-tool'], true)));
        out.push('legacy ' + JSON.stringify(await P.legacyProgramsInstalled()));
        out.push('stops ' + JSON.stringify(await P.takeAfterUpdateQuitStops()));
        finish(0);
      } catch (e) { out.push('error ' + e.code + ' ' + e.message); finish(2); }
    })();
    setTimeout(() => { out.push('timeout'); finish(3); }, 50000);
  )";
  std::map<std::string, std::string> env{{"HOME", home.string()},
                                         {"PATH", "/usr/bin:/bin"},
                                         {"XDG_RUNTIME_DIR", (scratch / "runtime").string()},
                                         {"VELTO_BACKGROUND", "1"},
                                         {"VELTO_SYSTEM_LOG", (scratch / "system.log").string()},
                                         {"UI_BUNDLE", (scratch / "bundle.js").string()}};
  auto run = std::async(std::launch::async, [&] {
    return velto_tests::runProgram(VELTO_PROGRAM, {}, env, scratch, std::chrono::seconds(60));
  });

  ASSERT_TRUE(waitFor([&] { return fs::exists(data / "linked1.txt"); }, run)) << velto_tests::readFile(scratch / "system.log");
  // The link runs the private copy, which leases its version folder while it runs.
  std::string v1 = fs::read_symlink(store / "current").string();
  EXPECT_EQ(fs::read_symlink(bin / "hello-tool"), store / "current/bin/hello-tool");
  fs::path started = scratch / "started";
  pid_t running = ::fork();
  if (running == 0) {
    FILE* f = std::freopen(started.c_str(), "w", stdout);
    (void)f;
    ::execl((bin / "hello-tool").c_str(), "hello-tool", nullptr);
    ::_exit(127);
  }
  ASSERT_TRUE(waitFor([&] { return velto_tests::readFile(started).find('\n') != std::string::npos; }, run));
  EXPECT_EQ(velto_tests::readFile(started), "hello 1.0.0 " + v1 + "\n");
  EXPECT_TRUE(fs::exists(store / v1 / ".leases" / std::to_string(running)));
  // The copy is the store's own, sealed: changing the plug-in's folder doesn't change it.
  EXPECT_EQ(fs::status(store / v1 / "bin/hello-tool").permissions() & fs::perms::all, fs::perms(0555));
  put(plugin / "plugin.json", manifest("2.0.0"));
  put(plugin / "bin/hello-tool", program("2.0.0"), fs::perms(0755));
  std::ofstream(data / "go1.txt") << "go";
  ASSERT_TRUE(waitFor([&] { return fs::exists(data / "linked2.txt"); }, run));
  put(plugin / "plugin.json", manifest("3.0.0"));
  put(plugin / "bin/hello-tool", program("3.0.0"), fs::perms(0755));
  std::ofstream(data / "go-next.txt") << "go";
  ASSERT_TRUE(waitFor([&] { return fs::exists(data / "linked3.txt"); }, run));
  // Two switches later the running copy is neither current nor previous, and stays.
  std::string v3 = fs::read_symlink(store / "current").string();
  EXPECT_NE(v3, v1);
  EXPECT_NE(fs::read_symlink(store / "previous").string(), v1);
  EXPECT_TRUE(fs::exists(store / v1 / "bin/hello-tool"));
  std::ofstream(scratch / "stop") << "stop";
  int status = 0;
  ::waitpid(running, &status, 0);
  std::ofstream(data / "go2.txt") << "go";
  ASSERT_TRUE(waitFor([&] { return fs::exists(data / "relinked.txt"); }, run));
  // Its lease ended with it: the next sweep took the copy away.
  EXPECT_FALSE(fs::exists(store / v1));
  EXPECT_TRUE(fs::exists(store / v3));
  std::ofstream(data / "go3.txt") << "go";

  velto_tests::Outcome outcome = run.get();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "registry {\"claims\":{},\"failClosed\":false,\"legacyOwners\":[]}\n"
            "link1 true hello-tool none true\n"
            "link2 true hello-tool none true\n"
            "link3 true hello-tool none true\n"
            "relink3 true hello-tool none true\n"
            "unlink {\"ok\":true}\n"
            "legacy []\n"
            "stops {\"consent\":\"\",\"exitedOnTerm\":0,\"killed\":0}\n")
      << outcome.err << velto_tests::readFile(scratch / "system.log");
  // Withdrawn: no link, no copy.
  EXPECT_FALSE(fs::exists(fs::symlink_status(bin / "hello-tool")));
  EXPECT_FALSE(fs::exists(store));
  // The login PATH line was added once, in the start-up file of this user's shell.
  std::string file = startupFile();
  if (!file.empty()) {
    EXPECT_EQ(count(velto_tests::readFile(home / file), "export PATH=\"$HOME/.local/bin:$PATH\"") +
                  count(velto_tests::readFile(home / file), "set -gx PATH $HOME/.local/bin $PATH"),
              1u);
    EXPECT_EQ(velto_tests::readFile(data / "Programs/.path-line"),
              fs::path(::getpwuid(::getuid())->pw_shell).filename().string() + "\n" + (home / file).string() + "\n");
  }
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(scratch, ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(scratch, ec);
}

}  // namespace
