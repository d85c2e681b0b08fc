// The desktop's URL handlers through GIO, with private XDG folders: a desktop entry and the
// mimeapps.list that names it, so nothing of the machine's own desktop is read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/workspace.h"

namespace appkit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// GIO reads the XDG folders once per process, on first use, so they are set before any test runs
// (every test of this program sees them) and each test writes its files into them afresh.
struct PrivateDesktop {
  PrivateDesktop() {
    root = fs::temp_directory_path() / ("velto-desktop-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data" / "applications");
    fs::create_directories(root / "config");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "none").c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "", 1);
    write();
  }
  // The handler (a script noting the URL it was given in "opened"), its entry and the
  // mimeapps.list naming it.
  void write() const {
    std::error_code ignored;
    fs::remove(opened(), ignored);
    std::string script = (root / "handler.sh").string();
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (root / "opened.part").string() << "'\nmv '"
                          << (root / "opened.part").string() << "' '" << opened().string() << "'\n";
    ::chmod(script.c_str(), 0700);
    std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nName=Keys Test\nExec=" << script
                           << " %u\nMimeType=x-scheme-handler/otpauth;\n";
    std::ofstream(root / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/otpauth=velto-keys-test.desktop\n";
  }
  fs::path entry() const { return root / "data" / "applications" / "velto-keys-test.desktop"; }
  fs::path opened() const { return root / "opened"; }
  ~PrivateDesktop() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
};
const PrivateDesktop gDesktop;

class DesktopHandlersTest : public AppKitFixture {
 protected:
  void SetUp() override {
    AppKitFixture::SetUp();
    testing::useDesktopWorkspace();
    root_ = gDesktop.root;
    entry_ = gDesktop.entry();
    gDesktop.write();
  }
  void TearDown() override {
    testing::setDesktopHandlers(nullptr);
    AppKitFixture::TearDown();
  }
  fs::path opened() const { return root_ / "opened"; }

  fs::path root_, entry_;
};

TEST_F(DesktopHandlersTest, TheHandlerTheDesktopNamesOpensTheLink) {
  EXPECT_EQ(NSWorkspace::desktopHandler("otpauth"), entry_.string());
  EXPECT_EQ(NSWorkspace::desktopHandler("otpauth-nobody"), std::nullopt);
  EXPECT_EQ(NSWorkspace::applicationName(entry_.string()), "Keys Test");
  EXPECT_EQ(NSWorkspace::applicationName("/Applications/Keys.app"), "Keys");

  NSWorkspace& workspace = NSWorkspace::shared();
  const std::string link = "otpauth://totp/Site:me?secret=ABC&issuer=Site";
  EXPECT_EQ(workspace.URLForApplicationToOpenURL(link), entry_.string());
  std::string answer;
  workspace.openURL(link, std::make_shared<NSWorkspaceOpenConfiguration>(),
                    [&](const RunningApplicationRef& app, const ErrorRef& error) {
                      answer = error ? "error" : app->localizedName;
                    });
  // The handler is another process: the loop wakes every 20 ms to look for what it wrote.
  foundation::Clock::useRealTime();
  auto looking = std::make_shared<bool>(true);
  auto look = std::make_shared<std::function<void()>>();
  *look = [looking, weak = std::weak_ptr<std::function<void()>>(look)] {
    if (auto again = weak.lock(); again && *looking) dispatch::Queue::main().after(20ms, *again);
  };
  (*look)();
  foundation::RunLoop::main().runUntil([&] { return !answer.empty() && fs::exists(opened()); }, 10s);
  *looking = false;
  EXPECT_EQ(answer, "Keys Test");
  std::ifstream in(opened());
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, link);
}

TEST_F(DesktopHandlersTest, ADefaultSetHereOrATestsLookupComesBeforeTheDesktop) {
  NSWorkspace& workspace = NSWorkspace::shared();
  workspace.setDefaultApplication("otpauth", "/Applications/Keys.app");
  EXPECT_EQ(workspace.URLForApplicationToOpenURL("otpauth://totp/x"), "/Applications/Keys.app");
  workspace.setDefaultApplication("otpauth", "");
  EXPECT_EQ(workspace.URLForApplicationToOpenURL("otpauth://totp/x"), entry_.string());

  testing::setDesktopHandlers([](const std::string& scheme) -> std::optional<std::string> {
    if (scheme == "otpauth") return std::string("/opt/Other.app");
    return std::nullopt;
  });
  EXPECT_EQ(workspace.URLForApplicationToOpenURL("OTPAUTH://totp/x"), "/opt/Other.app");
  EXPECT_EQ(workspace.URLForApplicationToOpenURL("file:///tmp/x"), std::nullopt);
  testing::setDesktopHandlers(nullptr);

  // A desktop entry that can't be started reports the open as failed.
  fs::remove(root_ / "handler.sh");
  std::ofstream(entry_) << "[Desktop Entry]\nType=Application\nName=Keys Test\nExec=" << (root_ / "handler.sh").string()
                        << " %u\n";
  std::string answer;
  workspace.openURL("otpauth://totp/y?secret=s", nullptr, [&](const RunningApplicationRef& app, const ErrorRef& error) {
    answer = error ? "error" : app->localizedName;
  });
  runUntilIdle();
  EXPECT_EQ(answer, "error");
  EXPECT_FALSE(fs::exists(opened()));
}

}  // namespace
}  // namespace appkit
