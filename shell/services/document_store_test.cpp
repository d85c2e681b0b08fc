/*
 * Tests the document store against a real data folder: staging and landing, cleanup of leftover
 * temporaries, the size limit, retries with back-off, flush, the answers of create, copy and sync,
 * listing, closing, and surviving a kill. QueueHold parks a waiting task on the store's serial
 * queue, so a test can look at staged state before anything lands. drain waits for queued work by
 * running an empty synchronous task. Answers collects completion results as kind names. The kill
 * test relaunches this binary to run a child test and kills it mid-write.
 */
#include "shell/services/document_store.h"

#include <gmock/gmock.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/log.h"
#include "shell/services/document_store_internal.h"
#include "shell/services/services_test_support.h"

// Needed to hand this process's environment on to the spawned child.
extern char** environ;

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using services::DocumentError;
namespace DocumentStore = services::DocumentStore;
namespace fs = std::filesystem;
using Kind = DocumentError::Kind;

// Holds the store's queue until released, so a test sees the state between staging and landing.
class QueueHold {
 public:
  // The queue's task may start only after the hold has gone, so it keeps the state alive itself.
  QueueHold() : state_(std::make_shared<State>()) {
    // The queue is serial, so every store task queued after this one waits until release.
    services::documentState().queue.async([state = state_] {
      std::unique_lock lock(state->mutex);
      state->held.wait(lock, [&] { return state->released; });
    });
  }
  // Releasing in the destructor leaves the queue unblocked even when a test never calls release.
  ~QueueHold() { release(); }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->held.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable held;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

struct Answers {
  std::mutex lock;
  std::vector<std::optional<DocumentError>> got;
  // Callbacks may run on another thread, so results are appended under the lock; this Answers must
  // outlive every callback it hands out.
  services::DocumentDone done() {
    return [this](std::optional<DocumentError> e) {
      std::lock_guard guard(lock);
      got.push_back(std::move(e));
    };
  }
  // Names each result in the order the callbacks ran, with no error given as "ok".
  std::vector<std::string> kinds() {
    std::lock_guard guard(lock);
    std::vector<std::string> out;
    for (const auto& e : got) {
      if (!e) {
        out.push_back("ok");
        continue;
      }
      switch (e->kind) {
        case Kind::noPermission: out.push_back("noPermission"); break;
        case Kind::fileExists: out.push_back("fileExists"); break;
        case Kind::unknown: out.push_back("unknown"); break;
        case Kind::gone: out.push_back("gone"); break;
        case Kind::system: out.push_back("system"); break;
      }
    }
    return out;
  }
};

class DocumentStoreTest : public services::testing::ServicesTest {
 protected:
  // An empty synchronous task returns only after every earlier queue task, so staged writes and
  // removals have landed by then.
  void drain() { services::documentState().queue.sync([] {}); }
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data)) names.push_back(e.path().filename());
    // Sorted because directory iteration order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DocumentStoreTest, StagedWritesAreReadAtOnceAndLandAsTheNewestText) {
  Answers answers;
  {
    QueueHold hold;
    DocumentStore::write("notes", "one", answers.done());
    // The store keys a document by its last path component, so this replaces the text staged as
    // "one".
    DocumentStore::write("folder/notes", "two", answers.done());  // the same document
    EXPECT_EQ(DocumentStore::read("notes"), "two");
    EXPECT_TRUE(DocumentStore::exists("notes"));
    // list reads the folder, so a document that is only staged is not listed, although read and
    // exists already see it.
    EXPECT_THAT(DocumentStore::list(""), IsEmpty());
    EXPECT_FALSE(fs::exists(data + "/notes"));
  }
  drain();
  EXPECT_EQ(contents(data + "/notes"), "two");
  EXPECT_THAT(answers.kinds(), ElementsAre("ok", "ok"));
  EXPECT_THAT(entries(), ElementsAre("notes"));  // no temporary file stays
  // Only the last component is kept, so "../../notes" still resolves inside the data folder.
  EXPECT_EQ(DocumentStore::url("../../notes"), data + "/notes");
}

TEST_F(DocumentStoreTest, OpeningTheFolderRemovesTemporariesAKilledWriterLeft) {
  const std::string uuid = "0F8C2A4E-1B3D-4C5E-8F70-9A1B2C3D4E5F";
  // A dot, a name that may contain dots, a dot, a UUID and ".tmp" is the temporary shape, and
  // files of that shape are removed.
  for (const std::string& name : {"." + std::string("notes.") + uuid + ".tmp", ".a.b." + uuid + ".tmp"})
    put(data + "/" + name, "half");
  // Names of other shapes are someone else's and stay.
  for (const std::string& name : {std::string("notes.tmp"), "." + uuid + ".tmp", ".x." + std::string(36, 'z') + ".tmp",
                                  ".x." + uuid + ".tmpx"})
    put(data + "/" + name, "keep");
  // A folder with the temporary shape stays too.
  fs::create_directories(data + "/.dir." + uuid + ".tmp");
  DocumentStore::list("");  // the store opens on the folder
  drain();
  EXPECT_THAT(entries(), ElementsAre("." + uuid + ".tmp", ".dir." + uuid + ".tmp", ".x." + uuid + ".tmpx",
                                     ".x." + std::string(36, 'z') + ".tmp", "notes.tmp"));
}

TEST_F(DocumentStoreTest, ADocumentPastTheLimitIsRefusedNotSavedUnreadable) {
  DocumentStore::write("big", "small");
  drain();
  Answers answers;
  std::string huge(DocumentStore::kSizeLimit + 1, 'x');
  DocumentStore::write("big", huge, answers.done());
  DocumentStore::create("bigger", huge, answers.done());
  EXPECT_FALSE(DocumentStore::writeDurablySync("biggest", huge, false));
  drain();
  // write and create answer EFBIG as a system error and writeDurablySync returns false; nothing is
  // staged or written, so the earlier small text stays.
  EXPECT_THAT(answers.kinds(), ElementsAre("system", "system"));
  EXPECT_EQ(answers.got[0]->errnum, EFBIG);
  EXPECT_EQ(DocumentStore::read("big"), "small");
  EXPECT_THAT(entries(), ElementsAre("big"));
}

TEST_F(DocumentStoreTest, AFailingLandingRetriesWithBackOffUntilSuperseded) {
  velto::log::Capture log;
  fs::create_directories(data + "/stuck/inside");  // a folder in the way: every rename fails
  Answers answers;
  DocumentStore::write("stuck", "text", answers.done());
  drain();
  // The first failed landing answers the write's callback at once.
  EXPECT_THAT(answers.kinds(), ElementsAre("system"));
  EXPECT_EQ(DocumentStore::read("stuck"), "text");  // still staged
  // whenSaved waits while the write is staged and is answered by a later failed attempt.
  DocumentStore::whenSaved("stuck", answers.done());
  // Retries come after 2, 4, 8, 16 and 32 seconds, then every 60; each step checks that nothing is
  // logged a millisecond early and exactly one line is logged on time.
  for (int seconds : {2, 4, 8, 16, 32, 60, 60}) {
    loop().advance(std::chrono::seconds(seconds) - std::chrono::milliseconds(1));
    drain();
    size_t before = log.lines().size();
    loop().advance(std::chrono::milliseconds(1));
    drain();
    EXPECT_EQ(log.lines().size(), before + 1) << "after " << seconds << " s";
  }
  // The write's own attempt is try 1, so the seven waits bring it to try 8.
  EXPECT_THAT(log.lines().front(), HasSubstr("Velto: saving stuck failed (try 1): "));
  EXPECT_THAT(log.lines().back(), HasSubstr("(try 8)"));
  EXPECT_THAT(answers.kinds(), ElementsAre("system", "system"));

  // Removing the document drops the staged write, so no further attempts are logged over the next
  // two minutes.
  DocumentStore::remove("stuck");
  drain();
  size_t lines = log.lines().size();
  loop().advance(std::chrono::seconds(120));
  drain();
  EXPECT_EQ(log.lines().size(), lines);
}

TEST_F(DocumentStoreTest, FlushLandsEverythingAndReportsWhatIsLeft) {
  velto::log::Capture log;
  {
    QueueHold hold;
    DocumentStore::write("a", "1");
    hold.release();
    EXPECT_TRUE(DocumentStore::flush());
  }
  EXPECT_EQ(contents(data + "/a"), "1");
  fs::create_directories(data + "/b/inside");
  {
    QueueHold hold;
    DocumentStore::write("b", "2");
    hold.release();
    // With a folder in the way the write stays staged, so flush returns false after its attempts,
    // the last logged as try 100.
    EXPECT_FALSE(DocumentStore::flush());
  }
  EXPECT_THAT(log.lines().back(), HasSubstr("saving b failed (try 100)"));
}

TEST_F(DocumentStoreTest, CreateNeverReplacesAndCopyAndSyncKnowGoneDocuments) {
  Answers answers;
  // The second create answers fileExists and leaves the first text in place.
  DocumentStore::create("new", "first", answers.done());
  DocumentStore::create("new", "second", answers.done());
  DocumentStore::copy("new", "copy", answers.done());
  // copy and sync of a missing document answer gone rather than a system error.
  DocumentStore::copy("absent", "copy", answers.done());
  DocumentStore::sync("new", answers.done());
  DocumentStore::sync("absent", answers.done());
  drain();
  EXPECT_THAT(answers.kinds(), ElementsAre("ok", "fileExists", "ok", "gone", "ok", "gone"));
  EXPECT_EQ(contents(data + "/new"), "first");
  EXPECT_EQ(contents(data + "/copy"), "first");
  EXPECT_THAT(entries(), ElementsAre("copy", "new"));
}

TEST_F(DocumentStoreTest, WhenSavedAnswersAtOnceWithNothingStaged) {
  Answers answers;
  // With nothing staged the answer comes before whenSaved returns.
  DocumentStore::whenSaved("quiet", answers.done());
  EXPECT_THAT(answers.kinds(), ElementsAre("ok"));
}

TEST_F(DocumentStoreTest, ListsRegularVisibleFilesByPrefixInOrder) {
  put(data + "/b-2", "");
  put(data + "/b-1", "");
  put(data + "/a", "");
  put(data + "/.b-hidden", "");
  fs::create_directories(data + "/b-folder");
  fs::create_symlink(data + "/a", data + "/b-link");
  // Hidden names, folders and symlinks are left out, and the names come sorted.
  EXPECT_THAT(DocumentStore::list(""), ElementsAre("a", "b-1", "b-2"));
  EXPECT_THAT(DocumentStore::list("b-"), ElementsAre("b-1", "b-2"));
  // A prefix with a slash matches nothing.
  EXPECT_THAT(DocumentStore::list("b/"), IsEmpty());
  EXPECT_FALSE(DocumentStore::exists("missing"));
  EXPECT_TRUE(DocumentStore::exists("a"));
  // A lone 0xFF byte is not valid UTF-8, and such text reads as no document.
  put(data + "/bad", std::string("\xFF", 1));
  EXPECT_EQ(DocumentStore::read("bad"), std::nullopt);
}

TEST_F(DocumentStoreTest, AClosedStoreRefusesTheUIButNotTheQuitFlow) {
  put(data + "/kept", "old");
  // Once closed, UI writes and removes are refused; only calls passing allowWhenClosed as true
  // still reach the file.
  DocumentStore::close();
  Answers answers;
  DocumentStore::write("kept", "new", answers.done());
  // A refused write answers noPermission synchronously.
  EXPECT_THAT(answers.kinds(), ElementsAre("noPermission"));
  DocumentStore::remove("kept");
  drain();
  EXPECT_EQ(contents(data + "/kept"), "old");
  EXPECT_FALSE(DocumentStore::writeDurablySync("kept", "newer", false));
  EXPECT_TRUE(DocumentStore::writeDurablySync("kept", "newest", true));
  EXPECT_EQ(contents(data + "/kept"), "newest");
  DocumentStore::removeSync("kept", false);
  EXPECT_TRUE(fs::exists(data + "/kept"));
  DocumentStore::removeSync("kept", true);
  EXPECT_FALSE(fs::exists(data + "/kept"));
}

TEST_F(DocumentStoreTest, ADurableWriteAnswersTheWaitersOfTheWriteItReplaces) {
  Answers answers;
  {
    QueueHold hold;
    DocumentStore::write("doc", "staged", answers.done());
    hold.release();
    // The durable write replaces the staged one and answers its callback with success, and the
    // staged text does not land afterwards.
    EXPECT_TRUE(DocumentStore::writeDurablySync("doc", "durable", false));
  }
  drain();
  EXPECT_THAT(answers.kinds(), ElementsAre("ok"));
  EXPECT_EQ(contents(data + "/doc"), "durable");
}

// The child side of the test below: writes ever newer versions of one document until killed.
TEST(DocumentStoreCrashChild, WritesUntilKilled) {
  const char* folder = std::getenv("VELTO_TEST_DOCUMENT_FOLDER");
  if (!folder) GTEST_SKIP() << "runs only as the child of WritingSurvivesAKill";
  // The child points the services at the parent's data folder.
  services::ServicesHost host;
  host.dataDirectory = [folder] { return std::optional<std::string>(folder); };
  services::ServicesHost::install(host);
  for (int version = 1;; ++version) {
    // Each version is its number, a newline and one mebibyte of a letter picked from the number
    // (version 27 is all 'b'), so a torn file shows as a mismatch.
    DocumentStore::write("doc", std::to_string(version) + "\n" + std::string(1 << 20, static_cast<char>('a' + version % 26)));
    // Every fourth version is flushed synchronously, so the kill may hit a flush as well as a
    // queued landing.
    if (version % 4 == 0) DocumentStore::flush();
    // Printed and flushed after each write so the parent can follow progress through the pipe.
    std::printf("%d\n", version);
    std::fflush(stdout);
  }
}

TEST_F(DocumentStoreTest, WritingSurvivesAKill) {
  // Relaunches this same test binary as the child.
  std::string self = fs::read_symlink("/proc/self/exe");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes into the pipe, and the child closes the pipe's read end.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string filter = "--gtest_filter=DocumentStoreCrashChild.WritesUntilKilled";
  char* argv[] = {self.data(), filter.data(), nullptr};
  // The folder variable goes first, ahead of the inherited environment.
  std::vector<std::string> env{"VELTO_TEST_DOCUMENT_FOLDER=" + data};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // Kill it once it is well into writing, in the middle of whatever it does then.
  FILE* lines = ::fdopen(out[0], "r");
  // Reads until the child reports version 40 or the pipe closes.
  int seen = 0;
  char line[64];
  while (seen < 40 && std::fgets(line, sizeof line, lines)) seen = std::atoi(line);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::fclose(lines);
  // Fewer than 40 means the child stopped before it was killed.
  ASSERT_GE(seen, 40);

  std::string text = contents(data + "/doc");
  size_t newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  int version = std::atoi(text.substr(0, newline).c_str());
  // Whatever version the file holds, it must be whole: its one mebibyte is the letter that
  // version's number picks.
  EXPECT_GE(version, 1);
  EXPECT_EQ(text.substr(newline + 1), std::string(1 << 20, static_cast<char>('a' + version % 26)))
      << "version " << version << " is not whole";
}

}  // namespace
