// Starts a built program as a real process over a clean environment and waits, boundedly, for
// it to end: what the end-to-end tests share.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velto_tests {

struct Outcome {
  int status = -1;  // the exit status, or -1 when it didn't exit by itself in time
  std::string out, err;
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Answers `text` with every `what` in it made `with`: how bundles and pages get their paths.
inline std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at; (at = text.find(what)) != std::string::npos;) text.replace(at, what.size(), with);
  return text;
}

// What the bundles that drive the program through its test instance's window actions begin
// with: `dev(window, action)` answers an action's reply read as JSON, `pause(ms)` waits, `fail`
// says why and ends the program with status 4, and `until(test, what)` waits up to 5 s for `test`
// to hold, else fails naming `what`.
inline constexpr const char* kWindowActionsPrelude = R"JS(
const dev = async (window, action) =>
  JSON.parse(await NativeModules.VeltoWindows.call('dev', '', JSON.stringify({ action, window })));
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
const until = async (test, what) => {
  for (let i = 0; i < 200; ++i) {
    if (await test()) return;
    await pause(25);
  }
  fail('waited for ' + what);
};
)JS";

// Starts `program` with `args` and exactly the variables `env`, standard output and error going
// to `name`.out and `name`.err in `scratch` ("stdout" and "stderr" for the plain name); answers its
// process id.
inline pid_t startProgram(const std::string& program, std::vector<std::string> args,
                          const std::map<std::string, std::string>& env, const std::filesystem::path& scratch,
                          const std::string& name = "") {
  std::filesystem::path out = scratch / (name.empty() ? "stdout" : name + ".out");
  std::filesystem::path err = scratch / (name.empty() ? "stderr" : name + ".err");
  std::vector<std::string> envText;
  for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
  args.insert(args.begin(), program);

  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : envText) envp.push_back(v.data());
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Waits for a program startProgram started, killing it after `limit`, and reads what it wrote.
inline Outcome waitForProgram(pid_t pid, const std::filesystem::path& scratch, const std::string& name = "",
                              std::chrono::seconds limit = std::chrono::seconds(60)) {
  Outcome outcome;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (status != -1 && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  outcome.out = readFile(scratch / (name.empty() ? "stdout" : name + ".out"));
  outcome.err = readFile(scratch / (name.empty() ? "stderr" : name + ".err"));
  return outcome;
}

// Runs `program` with `args` and exactly the variables `env`, standard output and error going to
// "stdout" and "stderr" in `scratch`; kills it after `limit`.
inline Outcome runProgram(const std::string& program, std::vector<std::string> args,
                          const std::map<std::string, std::string>& env, const std::filesystem::path& scratch,
                          std::chrono::seconds limit = std::chrono::seconds(60)) {
  return waitForProgram(startProgram(program, std::move(args), env, scratch), scratch, "", limit);
}

// A fresh scratch folder for a run of the real program, with "home", "data" and a private
// "runtime" folder (0700, as the desktop makes it); empty when it can't be made.
inline std::filesystem::path MakeProgramScratch(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  std::filesystem::path scratch = pattern;
  std::filesystem::create_directories(scratch / "home");
  std::filesystem::create_directories(scratch / "data");
  std::filesystem::create_directories(scratch / "runtime");
  std::filesystem::permissions(scratch / "runtime", std::filesystem::perms::owner_all);
  return scratch;
}

// The environment of a background test instance on such a scratch folder running its
// "bundle.js", its system log there too; `extra` adds or replaces variables.
inline std::map<std::string, std::string> BackgroundInstanceEnv(const std::filesystem::path& scratch,
                                                               const std::map<std::string, std::string>& extra = {}) {
  std::map<std::string, std::string> env{{"HOME", (scratch / "home").string()},
                                         {"PATH", "/usr/bin:/bin"},
                                         {"XDG_RUNTIME_DIR", (scratch / "runtime").string()},
                                         {"VELTO_DATA_DIR", (scratch / "data").string()},
                                         {"VELTO_BACKGROUND", "1"},
                                         {"VELTO_SYSTEM_LOG", (scratch / "system.log").string()},
                                         {"UI_BUNDLE", (scratch / "bundle.js").string()}};
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}

// A scratch folder per test, and a bundle run on it by `program` as a background test instance.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-bundle-XXXXXX";
    scratch_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(scratch_); }

  Outcome runBundle(const std::string& program, const std::string& source) {
    std::filesystem::path bundle = scratch_ / "bundle.js";
    std::ofstream(bundle) << source;
    return runProgram(program, {},
                      {{"HOME", (scratch_ / "home").string()},
                       {"PATH", "/usr/bin:/bin"},
                       {"VELTO_DATA_DIR", (scratch_ / "data").string()},
                       {"VELTO_BACKGROUND", "1"},
                       {"VELTO_SYSTEM_LOG", (scratch_ / "system.log").string()},
                       {"UI_BUNDLE", bundle.string()}},
                      scratch_);
  }

  std::filesystem::path scratch_;
};

#ifdef VELTO_UI_PROBE
// The same, with the bundles run on the UI probe program.
class UIBundleTest : public BundleTest {
 protected:
  using BundleTest::runBundle;
  Outcome runBundle(const std::string& source) { return BundleTest::runBundle(VELTO_UI_PROBE, source); }
};
#endif

}  // namespace velto_tests
