// The login PATH line: which start-up file each shell gets, what counts as already adding the
// folder, and that a second call writes nothing.
#include "plugins/programs/login_path.h"

#include "plugins/programs/programs_test_support.h"

namespace fs = std::filesystem;
using namespace plugins;
using plugins::testing::read;
using plugins::testing::write;

namespace {

// Puts home, config and marker under the test root. config lies inside home, so fish files are
// checked as home() + '/.config/...'.
class LoginPath : public plugins::testing::ProgramStoreTest {
 protected:
  std::string home() { return root + "/home"; }
  std::string config() { return root + "/home/.config"; }
  std::string marker() { return root + "/marker"; }
  std::optional<PluginLoginPath::Outcome> ensure(const std::string& shell) {
    return PluginLoginPath::ensure(shell, home(), config(), marker());
  }
  const std::string exportLine{PluginLoginPath::exportLine};
};

// Every case starts from an empty home and no marker. It expects one write and a marker, then a
// second call that finds its own line and writes nothing.
TEST_F(LoginPath, EachShellGetsOneLineInTheFileItReads) {
  // before seeds the home folder; file is relative to home.
  struct Case {
    std::string shell;
    std::function<void(const std::string& home)> before;
    std::string file;
    std::string text;  // of `file` afterwards
  } cases[] = {
      {"/bin/zsh", [](const std::string&) {}, ".zprofile", "export PATH=\"$HOME/.local/bin:$PATH\"\n"},
      {"/usr/bin/zsh", [](const std::string& h) { write(h + "/.zprofile", "alias x=y"); }, ".zprofile",
       "alias x=y\nexport PATH=\"$HOME/.local/bin:$PATH\"\n"},
      {"/bin/bash", [](const std::string& h) { write(h + "/.profile", "umask 022\n"); }, ".profile",
       "umask 022\nexport PATH=\"$HOME/.local/bin:$PATH\"\n"},
      {"/bin/bash", [](const std::string&) {}, ".bash_profile", "export PATH=\"$HOME/.local/bin:$PATH\"\n"},
      {"/bin/bash", [](const std::string& h) { write(h + "/.bash_profile", "\xff\xfe"); }, ".bash_profile",
       "\xff\xfe\nexport PATH=\"$HOME/.local/bin:$PATH\"\n"},
      {"/bin/dash", [](const std::string&) {}, ".profile", "export PATH=\"$HOME/.local/bin:$PATH\"\n"},
      {"/usr/bin/fish", [](const std::string&) {}, ".config/fish/conf.d/velto.fish",
       std::string(PluginLoginPath::fishLine) + "\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(home());
    fs::create_directories(home());
    fs::remove(marker());
    c.before(home());
    auto outcome = ensure(c.shell);
    ASSERT_TRUE(outcome) << c.shell << " " << c.file;
    EXPECT_TRUE(outcome->wrote);
    EXPECT_EQ(outcome->file, home() + "/" + c.file);
    // In the .bash_profile case that isn't UTF-8, the newline before the line is chosen from the
    // file's raw bytes.
    EXPECT_EQ(read(home() + "/" + c.file), c.text) << c.shell;
    // The marker holds the shell's name, not its path, followed by the file.
    EXPECT_EQ(read(marker()), outcome->shell + "\n" + home() + "/" + c.file + "\n");
    auto again = ensure(c.shell);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->wrote);
    EXPECT_EQ(read(home() + "/" + c.file), c.text) << "written once";
  }
}

// Each case seeds one file, and the file written, when there is one, is a different one:
// .zprofile, .bash_profile or fish's conf.d file. So the seeded text must stay as it was.
TEST_F(LoginPath, AStartupFileThatAlreadyAddsTheFolderIsLeftAlone) {
  struct Case {
    std::string shell, file, text;
    bool changes;
  } cases[] = {
      {"zsh", ".zshrc", "  export PATH=$HOME/.local/bin:$PATH", false},
      {"zsh", ".zshrc", "# export PATH=$HOME/.local/bin:$PATH", true},
      {"zsh", ".zshrc", "ls ~/.local/bin", true},
      {"bash", ".bashrc", "export PATH=~/.local/bin:$PATH", true},  // not read without a source line
      {"fish", ".config/fish/config.fish", "fish_add_path ~/.local/bin", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(home());
    write(home() + "/" + c.file, c.text);
    auto outcome = ensure(c.shell);
    ASSERT_TRUE(outcome);
    // A commented-out export and an 'ls' of the folder don't count as adding it.
    EXPECT_EQ(outcome->wrote, c.changes) << c.file << ": " << c.text;
    EXPECT_EQ(read(home() + "/" + c.file), c.text);
  }
  // A bash profile that reads .bashrc after a test joined by "&&" counts .bashrc too.
  fs::remove_all(home());
  // '&&.' splits at each '&', which leaves '.' as a word of its own.
  write(home() + "/.bash_profile", "[ -f ~/.bashrc ]&&. ~/.bashrc\n");
  write(home() + "/.bashrc", "PATH=\"$HOME/.local/bin:$PATH\"\n");
  EXPECT_FALSE(ensure("bash")->wrote);
  EXPECT_EQ(read(home() + "/.bash_profile"), "[ -f ~/.bashrc ]&&. ~/.bashrc\n");
}

// tcsh has no plan, and 'Zsh' misses because names match case-sensitively. Neither call leaves a
// marker or any file in home.
TEST_F(LoginPath, AShellWithoutAPlanTouchesNothing) {
  fs::create_directories(home());
  EXPECT_FALSE(ensure("/bin/tcsh"));
  EXPECT_FALSE(ensure("/bin/Zsh"));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(fs::is_empty(home()));
}

// '# . ~/.bashrc' is dropped as a comment, 'cat' has no source word, and 'sourced' isn't exactly
// 'source'.
TEST(LoginPathReaders, SourcesBashrcNeedsTheDotOrSourceWord) {
  EXPECT_TRUE(PluginLoginPath::sourcesBashrc("source ~/.bashrc"));
  EXPECT_TRUE(PluginLoginPath::sourcesBashrc("if [ -f ~/.bashrc ]; then . ~/.bashrc; fi"));
  EXPECT_FALSE(PluginLoginPath::sourcesBashrc("# . ~/.bashrc"));
  EXPECT_FALSE(PluginLoginPath::sourcesBashrc("cat ~/.bashrc"));
  EXPECT_FALSE(PluginLoginPath::sourcesBashrc("sourced ~/.bashrc"));
}

}  // namespace
