/*
 * Runs every plug-in operation on one serial queue. Start, stop and remove each enter the
 * lifecycle queue under the plug-in's name and call `finish` when done, which frees that name for
 * its next operation. Spawned processes are kept in `runs_`, and their lines and exits go to
 * `sink_`, the `Send` given by `attach`. `attachment_` rises on each `terminateAll`, so a start
 * that waits across one gives up. Page messages reach a run's connection through `pageMessage`; a
 * run's posts go into `outbox_`, and `pump` hands them to the main thread through the function set
 * by `setPageDelivery`.
 */
#include "plugins/runtime/plugin_host.h"

#include "base/log.h"
#include "platform/appkit/notification_names.h"
#include "platform/foundation/notification_center.h"
#include "plugins/runtime/plugin_certificate_cache.h"
#include "plugins/store/plugin_folders.h"
#include "plugins/store/plugins_host.h"
#include "shell/control/control_connection.h"
#include "shell/control/control_output.h"

namespace plugins {

namespace {

using Object = velto::Value::Object;

// Allocated once and never deleted, so the function stays reachable while the program exits. It
// lives outside the class so the static `setPageDelivery` can set it; `pump` reads it on the main
// thread.
std::function<void(const PageBinding&, const std::string&, std::function<void()>)>& pageDelivery() {
  static auto* deliver = new std::function<void(const PageBinding&, const std::string&, std::function<void()>)>();
  return *deliver;
}

// The answer every failed start gets, {"ok": false, "reason": ...}; a spawned run answers with ok
// true, its run number and pid instead.
Object failed(std::string reason) { return Object{{"ok", false}, {"reason", std::move(reason)}}; }

}  // namespace

// Never destroyed, so the quit observer and queued blocks can reach it at any time.
PluginHost& PluginHost::shared() {
  static PluginHost* host = new PluginHost();
  return *host;
}

PluginHost::PluginHost() : queue_(dispatch::Queue::serial("velto.plugins")), lifecycle_(PluginLifecycle::make()) {}

void PluginHost::setPageDelivery(
    std::function<void(const PageBinding&, const std::string&, std::function<void()>)> deliver) {
  pageDelivery() = std::move(deliver);
}

// The sink is set with `sync`, so events queued after `attach` returns already see the new owner,
// who replaces any earlier one. `exchange` adds the quit observer only once, and the observer ends
// every run synchronously on the queue.
void PluginHost::attach(const void* owner, Send send) {
  queue_.sync([&] { sink_ = std::make_pair(owner, std::move(send)); });
  if (!quitObserved_.exchange(true)) {
    foundation::NotificationCenter::defaultCenter().addObserver(
        appkit::NSApplicationWillTerminateNotification, nullptr,
        [](const foundation::Notification&) { PluginHost::shared().queue_.sync([] { PluginHost::shared().terminateAll(); }); });
  }
}

void PluginHost::detach(const void* owner) {
  queue_.async([this, owner] {
    // A detach from an owner that has since been replaced by a later `attach` is ignored.
    if (!sink_ || sink_->first != owner) return;
    sink_.reset();
    terminateAll();
  });
}

void PluginHost::emit(const std::string& name, Object payload) {
  queue_.async([this, name, payload = std::move(payload)]() mutable {
    // Events emitted while nothing is attached are dropped.
    if (sink_) sink_->second(name, std::move(payload));
  });
}

void PluginHost::start(PluginProcess::Spec spec, StartDone done) {
  queue_.async([this, spec = std::move(spec), done = std::move(done)] {
    std::string name = spec.name;
    // Besides the name and kind, the lifecycle gets a callback that answers this start as failed
    // if a later stop or removal replaces it, and the work itself. The work calls `finish` on each
    // of its paths below.
    lifecycle_->enqueue(
        name, PluginLifecycle::Kind::start,
        [done] { done(failed("a later stop or removal replaced this start")); },
        [this, spec, done](PluginLifecycle::Done finish) {
          // Snapshot taken before any waiting; `terminateAll` increments `attachment_`, so a
          // differing value afterwards means all runs were ended in between.
          uint64_t attachment = attachment_;
          // Old runs are ended first (grace 0); a start that spans an ending of all runs gives up.
          runs_.stopAll(spec.name, 0, 0, [this, spec, done, finish, attachment] {
            if (attachment != attachment_) {
              done(failed("Velto closed its plugins while this one was starting"));
              // `finish` is still called so the name's next queued operation can go ahead.
              finish();
              return;
            }
            // JavaScript runs and runs without network skip certificate preparation and start with
            // offline certificates.
            if (spec.runtime == "js" || !spec.network) {
              spawn(spec, {PluginSandbox::PreparedCertificates::Kind::offline, {}}, done);
              finish();
              return;
            }
            PluginsHost host = PluginsHost::current();
            // The child environment comes from the current `PluginsHost` when it supplies one,
            // otherwise it is empty.
            PluginSandbox::Environment environment = host.childEnvironment ? host.childEnvironment()
                                                                            : PluginSandbox::Environment{};
            PluginCertificateCache::shared().prepare(
                environment, std::chrono::seconds(3), queue_,
                [this, spec, done, finish, attachment](PluginSandbox::PreparedCertificates certificates) {
                  // Preparing certificates can take time, so the attachment is checked again here.
                  if (attachment != attachment_)
                    done(failed("Velto closed its plugins while this one was starting"));
                  else
                    spawn(spec, certificates, done);
                  finish();
                });
          });
        });
  });
}

void PluginHost::spawn(const PluginProcess::Spec& spec, const PluginSandbox::PreparedCertificates& certificates,
                       const StartDone& done) {
  auto folders = PluginFolders::current();
  // Without a data folder no run number is used up.
  if (!folders) {
    done(failed("Velto has no data folder"));
    return;
  }
  // Numbers start at 1 and rise by one per spawn attempt, failed ones included; two successful
  // starts in a row differ by one.
  int64_t run = ++nextRun_;
  // Lines from a run are dropped while no UI module is attached.
  auto onLine = [this](PluginProcess& process, std::string line) {
    if (!sink_) return;
    sink_->second("onLine", Object{{"name", process.name()},
                                   {"run", process.run()},
                                   {"launch", process.launch()},
                                   {"line", std::move(line)}});
  };
  auto onExit = [this](PluginProcess& process, std::optional<int> status, std::optional<int> signal, bool overMemory) {
    // `runs_` learns of the exit before the sink check, so its bookkeeping holds whether or not a
    // UI is attached.
    runs_.exited(process);
    if (!sink_) return;
    sink_->second("onExit", Object{{"name", process.name()},
                                   {"run", process.run()},
                                   {"status", status ? velto::Value(*status) : velto::Value()},
                                   {"signal", signal ? velto::Value(*signal) : velto::Value()},
                                   {"overMemory", overMemory}});
  };
  auto spawned = PluginProcess::spawn(spec, run, *folders, queue_, certificates, onLine, onExit);
  if (auto* failure = std::get_if<PluginProcess::Failure>(&spawned)) {
    velto::log::line("[plugins] ", spec.name + " didn't start: " + failure->sentence);
    done(failed(failure->sentence));
    return;
  }
  auto process = std::get<std::shared_ptr<PluginProcess>>(spawned);
  // Replaces any earlier entry for this name; `start` has already stopped the earlier runs through
  // `stopAll`.
  runs_.current[spec.name] = process;
  // A run's page post goes to `post`, which returns an error code string or nothing.
  process->onPagePost = [this](PluginProcess& from, const PagePost& p) { return post(p, from); };
  done(Object{{"ok", true}, {"run", run}, {"pid", static_cast<int64_t>(process->pid())}});
}

void PluginHost::stop(const std::string& name, int64_t run, int64_t graceMs, std::function<void()> done) {
  queue_.async([this, name, run, graceMs, done = std::move(done)] {
    // Run 0 stops every run of the name, while any other number stops only that run. No
    // replacement callback is given, and `done` may be empty.
    lifecycle_->enqueue(name, run == 0 ? PluginLifecycle::Kind::stop : PluginLifecycle::Kind::stopRun, nullptr,
                        [this, name, run, graceMs, done](PluginLifecycle::Done finish) {
                          runs_.stopAll(name, run, graceMs, [done, finish] {
                            if (done) done();
                            finish();
                          });
                        });
  });
}

void PluginHost::remove(const std::string& name, bool official, std::optional<std::string> folderId,
                        std::function<void(std::optional<std::string>)> done) {
  queue_.async([this, name, official, folderId, done = std::move(done)] {
    lifecycle_->enqueue(name, PluginLifecycle::Kind::remove, nullptr,
                        [this, name, official, folderId, done](PluginLifecycle::Done finish) {
                          // Runs get a one-second grace before the plug-in's folder is removed.
                          runs_.stopAll(name, 0, 1000, [name, official, folderId, done, finish] {
                            std::optional<std::string> outcome;
                            if (auto folders = PluginFolders::current())
                              outcome = folders->remove(name, official, folderId);
                            else
                              outcome = "Velto has no data folder.";
                            // The outcome is nothing on success or an error sentence, and it is
                            // delivered on the main queue. `finish` does not wait for it.
                            dispatch::Queue::main().async([done, outcome] { done(outcome); });
                            finish();
                          });
                        });
  });
}

void PluginHost::write(Write kind, const std::string& name, int64_t run, std::string_view line) {
  // Framing happens on the caller's thread, before the hop to the queue.
  std::string framed = control::framed(line);
  queue_.async([this, kind, name, run, framed = std::move(framed)]() mutable {
    auto it = runs_.current.find(name);
    // Lines for a name with no current run, or for another run number, are dropped. The test's
    // reply to `run + 100` goes nowhere.
    if (it == runs_.current.end() || it->second->run() != run) return;
    auto connection = it->second->connection();
    if (!connection) return;
    switch (kind) {
      case Write::reply:
        connection->reply(std::move(framed), 0);
        break;
      case Write::call:
        connection->send(std::move(framed));
        break;
      case Write::event:
        connection->event(std::move(framed));
        break;
    }
  });
}

// Each of the three public writers picks a kind and shares `write`'s checks.
void PluginHost::reply(const std::string& name, int64_t run, std::string_view line) { write(Write::reply, name, run, line); }
void PluginHost::call(const std::string& name, int64_t run, std::string_view line) { write(Write::call, name, run, line); }
void PluginHost::event(const std::string& name, int64_t run, std::string_view line) { write(Write::event, name, run, line); }

void PluginHost::terminateAll() {
  // Called on the queue; the increment makes starts that are still waiting give up.
  attachment_++;
  std::vector<std::shared_ptr<PluginProcess>> all;
  for (auto& [name, run] : runs_.current) all.push_back(run);
  for (auto& [key, run] : runs_.retiring) all.push_back(run);
  // Both maps are emptied before terminating, so nothing can address these runs again.
  runs_.current.clear();
  runs_.retiring.clear();
  // One second is split evenly between the runs: with 4 runs each gets 0.25 s. With none, the
  // divisor is clamped to 1 and the loop does nothing.
  double share = 1.0 / static_cast<double>(std::max<size_t>(all.size(), 1));
  for (auto& run : all) run->terminateForQuit(std::chrono::duration<double>(share));
}

void PluginHost::bindPage(const PageBinding& binding) {
  // Binding changes go through the queue so they are ordered with `post` and `pump`.
  queue_.async([this, binding] { outbox_.bind(binding); });
}

void PluginHost::revokePage(const PageBinding& binding) {
  queue_.async([this, binding] { outbox_.revoke(binding); });
}

void PluginHost::pageMessage(const PageBinding& binding, const velto::Value& body) {
  // The page body is converted on the caller's thread; a body that yields no line is dropped
  // there.
  auto line = PluginPageMessages::fromPage(body, binding.view);
  if (!line) return;
  queue_.async([this, binding, line = std::move(*line)]() mutable {
    if (!outbox_.bound(binding)) return;
    auto it = runs_.current.find(binding.plugin);
    if (it == runs_.current.end()) return;
    PluginProcess& run = *it->second;
    // The binding must match the current run's number and approval, so a page bound to an older
    // run or an older approval cannot reach a newer one.
    if (run.run() != binding.run || run.approved() != binding.approved || run.exited() || !run.connection()) return;
    run.connection()->send(std::move(line));
  });
}

std::optional<std::string> PluginHost::post(const PagePost& p, PluginProcess& run) {
  auto posted = outbox_.post(run.name(), run.approved(), run.run(), p.view, p.json);
  // The outbox either refuses with a code, which goes back to the process, or names the bindings
  // that now have messages to pump.
  if (auto* code = std::get_if<std::string>(&posted)) return *code;
  for (const PageBinding& binding : std::get<std::vector<PageBinding>>(posted)) pump(binding);
  return std::nullopt;
}

void PluginHost::pump(const PageBinding& binding) {
  // Every text taken goes to the main thread. Its `done` marks it delivered back on the queue and
  // pumps again, so whatever `take` then yields is sent.
  while (auto text = outbox_.take(binding)) {
    auto done = [this, binding] {
      queue_.async([this, binding] {
        outbox_.delivered(binding);
        pump(binding);
      });
    };
    dispatch::Queue::main().async([binding, text = std::move(*text), done] {
      // With no delivery function installed, `done` runs at once so the outbox is not left
      // waiting.
      if (pageDelivery())
        pageDelivery()(binding, text, done);
      else
        done();
    });
  }
}

}  // namespace plugins
