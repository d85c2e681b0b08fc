// A link another program opens by starting the browser with it on the command line, before the UI
// has started, reaches a UI bundle that listens to the shell module's "onOpenURLs" as one batch.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class OpenLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-links-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    fs::create_directories(scratch_ / "home");
    fs::create_directories(scratch_ / "runtime", error_);
    fs::permissions(scratch_ / "runtime", fs::perms::owner_all, error_);
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // Runs the browser as the desktop would for a link (its URL among the arguments), on a scratch
  // home, data folder and runtime folder, and waits at most 60 s for it to end.
  int runVelto(const std::vector<std::string>& arguments, const std::string& bundleSource, std::string& out,
               std::string& err) {
    fs::path bundle = scratch_ / "bundle.js";
    std::ofstream(bundle) << bundleSource;
    std::vector<std::string> args{VELTO_PROGRAM};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env{"HOME=" + (scratch_ / "home").string(),
                                 "PATH=/usr/bin:/bin",
                                 "XDG_RUNTIME_DIR=" + (scratch_ / "runtime").string(),
                                 "VELTO_DATA_DIR=" + (scratch_ / "data").string(),
                                 "VELTO_BACKGROUND=1",
                                 "VELTO_SYSTEM_LOG=" + (scratch_ / "system.log").string(),
                                 "UI_BUNDLE=" + bundle.string()};
    fs::path outPath = scratch_ / "stdout", errPath = scratch_ / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
      int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> argv, envp;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& v : env) envp.push_back(v.data());
      envp.push_back(nullptr);
      execve(args[0].c_str(), argv.data(), envp.data());
      _exit(127);
    }
    int status = 0, exitStatus = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status != -1 && WIFEXITED(status)) exitStatus = WEXITSTATUS(status);
    out = readFile(outPath);
    err = readFile(errPath);
    return exitStatus;
  }

  fs::path scratch_;
  std::error_code error_;
};

TEST_F(OpenLinks, ALinkOnTheCommandLineReachesTheUIAsOneBatch) {
  // The bundle starts listening only after a while, well after the link arrived.
  const std::string bundle = R"(
    const batches = [];
    setTimeout(() => {
      new NativeEventEmitter(NativeModules.VeltoShell).addListener('onOpenURLs', batch => {
        batches.push(batch);
        setTimeout(() => {
          for (const b of batches) console.log('batch ' + JSON.stringify(b));
          __platform.exit(0);
        }, 200);
      });
    }, 300);
    setTimeout(() => { console.log('no batch'); __platform.exit(3); }, 20000);
  )";
  std::string out, err;
  int status = runVelto({"--velto-unknown-switch", "https://example.com/from-another-program", "mailto:x@y.test"},
                        bundle, out, err);
  ASSERT_EQ(status, 0) << out << err;
  // Both links in one batch, in order, at the pointer; no sender is known, so no source and no
  // app to return to.
  EXPECT_EQ(out, "batch {\"urls\":[\"https://example.com/from-another-program\",\"mailto:x@y.test\"],"
                 "\"pointer\":[0,0]}\n")
      << err;
}

}  // namespace
