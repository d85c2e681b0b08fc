/*
 * Runs an Apertium pipeline as a long-lived child and sends it translation requests.
 * TranslationSession holds the language pair and a shared Pipeline. Its translate calls turn text
 * into a stream, run the request on the Pipeline's serial queue, and deliver the read result on
 * the main queue. Pipeline::request starts the child on first use: installedMode finds the mode,
 * apertium-wblank-mode -z gives its shell command, and bash runs it in its own process group. It
 * then writes the stream with a NUL and reads until the NUL that ends the answer. A timeout or
 * broken pipe stops the child, so the next request starts a new one.
 */
#include "platform/translation/translation_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "platform/foundation/dispatch.h"
#include "platform/translation/language_pairs.h"

extern char** environ;

namespace translation_service {

namespace {

// Each request gets 30 seconds in total, covering both sending and reading.
constexpr int kRequestTimeoutMs = 30000;

// Drops only trailing newlines, carriage returns and spaces.
std::string trimmedLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Runs a program (no shell) and answers what it printed, absent when it failed.
std::optional<std::string> output(const std::vector<std::string>& argv) {
  int fds[2];
  // With close-on-exec, the child keeps only the write end duplicated onto its standard output.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // The program's standard error is discarded.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // The casts only satisfy posix_spawnp's signature; the strings are passed through unchanged.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end is closed here so that read returns 0 once the child's output closes.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buffer[4096];
  // Reads to end of file before waiting, so a child that fills the pipe is not left blocked while
  // the parent waits.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A non-zero exit or death by a signal gives no output, even if something was printed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace

// Queued blocks hold a shared pointer to the Pipeline, so it stays alive while requests are
// pending. lock serializes requests; pid, input and output describe the running child and are -1
// when there is none.
struct TranslationSession::Pipeline {
  std::mutex lock;
  dispatch::Queue queue;
  pid_t pid = -1;
  int input = -1;   // our end of a socket pair: sends can't raise SIGPIPE
  int output = -1;

  explicit Pipeline(std::string label) : queue(dispatch::Queue::serial(std::move(label))) {}
  ~Pipeline() { stop(); }

  // Closing the descriptors first gives the pipeline end of input; signalling the negative pid
  // then reaches every process in the child's group.
  void stop() {
    if (input >= 0) close(input);
    if (output >= 0) close(output);
    input = output = -1;
    if (pid > 0) {
      // The pipeline's stages are in the group of its shell: they all go, a stalled one too.
      kill(-pid, SIGTERM);
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid = -1;
  }

  std::string start(const std::string& source, const std::string& target) {
    auto mode = installedMode(source, target);
    if (!mode) return "the translation from " + source + " to " + target + " is not installed";
    // The namespace qualifier reaches the helper, which the member named output would otherwise
    // hide.
    auto command = ::translation_service::output({"apertium-wblank-mode", "-z", mode->string()});
    // An empty command counts as an unreadable mode.
    if (!command || trimmedLine(*command).empty()) return "apertium could not read the mode " + mode->string();
    int in[2], out[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return "no socket for apertium";
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return "no pipe for apertium";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads its standard input from the socket and writes its standard output to the
    // pipe.
    posix_spawn_file_actions_adddup2(&actions, in[1], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The mode's own pipeline, as Apertium runs it: $1 the generator's option (no marks on
    // unknown words), $2 the tagger's (none).
    std::string script = trimmedLine(*command);
    // After the script, "bash" becomes $0, "-n" becomes $1 and the empty string becomes $2.
    std::vector<char*> args = {const_cast<char*>("bash"), const_cast<char*>("-c"), script.data(),
                               const_cast<char*>("bash"), const_cast<char*>("-n"), const_cast<char*>(""), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of 0 makes the child lead a new group whose id is its pid, which is what
    // stop signals.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = 0;
    int spawned = posix_spawnp(&child, "bash", &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends; the child keeps only its duplicates.
    close(in[1]);
    close(out[1]);
    if (spawned != 0) {
      close(in[0]);
      close(out[0]);
      return "apertium could not start";
    }
    pid = child;
    input = in[0];
    output = out[0];
    // An empty string means success; request treats any other string as the error.
    return {};
  }

  // One request: the stream and its NUL sent while the answer is read, so that neither side's
  // buffer fills and stalls the other.
  Result<std::string> request(const std::string& source, const std::string& target, const std::string& stream) {
    // Only one request at a time reaches this pipeline, whether from the queue or from
    // translateStream.
    std::lock_guard guard(lock);
    // After a failure pid is -1, so every later request tries to start the pipeline again.
    if (pid < 0) {
      std::string error = start(source, target);
      if (!error.empty()) return {std::nullopt, error};
    }
    // The NUL ends the request; toStream drops NULs from text, so a stream it wrote carries only
    // this one.
    std::string sending = stream;
    sending += '\0';
    size_t sent = 0;
    std::string answer;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
    for (;;) {
      // poll ignores a negative descriptor, so once everything is sent only the output is watched.
      pollfd fds[2] = {{output, POLLIN, 0}, {sent < sending.size() ? input : -1, POLLOUT, 0}};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // The child is stopped so a late answer cannot be read as the next request's.
        stop();
        return {std::nullopt, "apertium did not answer in time"};
      }
      int ready = poll(fds, 2, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) break;
      // POLLERR and POLLHUP also trigger a send, so that the send's error ends the loop.
      if (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) {
        // MSG_DONTWAIT allows partial sends; the rest goes out on a later round.
        ssize_t n = send(input, sending.data() + sent, sending.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        if (n > 0) sent += static_cast<size_t>(n);
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[8192];
        ssize_t n = read(output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error means the child is gone.
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
        size_t end = answer.find('\0');
        if (end != std::string::npos) {
          // One NUL answers one request; nothing else is in flight.
          answer.resize(end);
          return {std::move(answer), {}};
        }
      }
    }
    // Every break lands here: the child is stopped and the error reported.
    stop();
    return {std::nullopt, "apertium stopped"};
  }
};

TranslationSession::TranslationSession(std::string source, std::string target)
    : source_(std::move(source)),
      target_(std::move(target)),
      pipeline_(std::make_shared<Pipeline>("velto.translation." + source_ + ">" + target_)) {}

TranslationSession::~TranslationSession() = default;

std::shared_ptr<TranslationSession> TranslationSession::make(const std::string& source, const std::string& target) {
  return std::shared_ptr<TranslationSession>(new TranslationSession(source, target));
}

// Blocks the calling thread until the answer arrives or the time runs out; the lock orders it with
// queued requests.
Result<std::string> TranslationSession::translateStream(const std::string& stream) {
  return pipeline_->request(source_, target_, stream);
}

namespace {

// Passes a pipeline error through unchanged and turns an unreadable stream into an error of its
// own.
Result<AttributedText> read(Result<std::string> answer) {
  if (!answer.value) return {std::nullopt, answer.error};
  auto text = fromStream(*answer.value);
  if (!text) return {std::nullopt, "apertium answered a stream that does not read"};
  // The empty blank that ended the request comes back at the end; it carries nothing.
  return {std::move(text), {}};
}

// Joins the runs' text and drops their links.
std::string plain(const AttributedText& text) {
  std::string out;
  for (const Run& run : text) out += run.text;
  return out;
}

}  // namespace

void TranslationSession::translate(AttributedText text, std::function<void(Result<AttributedText>)> done) {
  std::string stream = toStream(text);
  // Captures the pipeline pointer, the pair and the stream by value, so the block depends on none
  // of the session's members.
  pipeline_->queue.async([pipeline = pipeline_, source = source_, target = target_, stream = std::move(stream),
                          done = std::move(done)]() mutable {
    auto result = std::make_shared<Result<AttributedText>>(read(pipeline->request(source, target, stream)));
    // done always runs on the main queue, for success and failure alike.
    dispatch::Queue::main().async([result, done = std::move(done)] { done(std::move(*result)); });
  });
}

void TranslationSession::translate(std::string text, std::function<void(Result<std::string>)> done) {
  // A single unlinked run; plain joins whatever runs come back, so links play no part in the
  // answer.
  translate(AttributedText{Run{std::move(text), {}}}, [done = std::move(done)](Result<AttributedText> answer) {
    if (!answer.value) return done({std::nullopt, answer.error});
    done({plain(*answer.value), {}});
  });
}

void TranslationSession::translations(std::vector<Request> requests,
                                      std::function<void(Result<std::vector<Response>>)> done) {
  pipeline_->queue.async([pipeline = pipeline_, source = source_, target = target_, requests = std::move(requests),
                          done = std::move(done)]() mutable {
    auto result = std::make_shared<Result<std::vector<Response>>>();
    result->value.emplace();
    for (const Request& request : requests) {
      // Each request is its own stream and round trip, sent in order on the same queue.
      auto answer = read(pipeline->request(source, target, toStream({Run{request.sourceText, {}}})));
      if (!answer.value) {
        *result = {std::nullopt, answer.error};
        break;
      }
      // The clientIdentifier travels with each response so callers can match it to its request.
      result->value->push_back(Response{plain(*answer.value), request.clientIdentifier});
    }
    dispatch::Queue::main().async([result, done = std::move(done)] { done(std::move(*result)); });
  });
}

}  // namespace translation_service
