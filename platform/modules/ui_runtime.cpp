/*
 * Keeps the module instances of one run at a time and routes the UI's calls, listener counts and
 * view operations to them. Impl holds the class list and, under one mutex, the current run's
 * entries, context and generation; a Shared block made once per runtime holds mounted views, sinks
 * and the UI manager pointer under its own lock. beginRun builds new instances unlocked, swaps
 * them in with the next generation, runs their create hooks, then retires the old run; stop swaps
 * them out with no replacement. Every call copies its entry or mount under a lock and then works
 * unlocked on the copy.
 */
#include "platform/modules/ui_runtime.h"

#include <algorithm>

#include "platform/modules/multiline_text_input.h"
#include "platform/modules/text_input.h"
#include "platform/modules/rct_image_view.h"
#include "platform/modules/text_view.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "platform/modules/app_context_shared.h"
#include "platform/modules/module.h"
#include "platform/modules/ui_manager.h"
#include "platform/modules/view.h"

namespace modules {

namespace {

// One module of a run: its instance and the definition it returned, name filled in. Copies share
// both through shared_ptr, so a copied entry keeps the instance alive after a reload replaces the
// run.
struct Entry {
  std::shared_ptr<Module> module;
  std::shared_ptr<const ModuleDefinition> definition;
};

void logLine(const std::string& message) {
  velto::log::line("[modules] ", message, velto::log::To::SystemLogAndStderr);
}

// Joins the names used in error messages; module "VeltoTest" and function "add" give
// "VeltoTest.add".
std::string qualified(std::string_view module, std::string_view function) {
  return std::string(module) + "." + std::string(function);
}

// Turns a conversion failure into kInvalidArgument, showing the zero-based index one-based: index
// 1 with why "is missing" reads "VeltoTest.add: argument 2 is missing".
Exception argumentFailure(std::string_view module, std::string_view function, const detail::ArgumentError& e) {
  return Exception(kInvalidArgument, qualified(module, function) + ": argument " + std::to_string(e.index + 1) +
                                         " " + e.why);
}

// Only too many arguments are caught here; too few surface as argument errors from conversion.
// Arity 2 with 3 given reads "VeltoTest.add takes 2 arguments, not 3"; arity 1 uses the singular.
Exception tooManyArguments(std::string_view module, std::string_view function, size_t arity, size_t given) {
  return Exception(kInvalidArgument, qualified(module, function) + " takes " + std::to_string(arity) +
                                         (arity == 1 ? " argument" : " arguments") + ", not " +
                                         std::to_string(given));
}

}  // namespace

namespace detail {
// Module classes a test program adds to every runtime (modules::testing::addModuleClass).
std::vector<ModuleClass>& testingModuleClasses() {
  // Allocated once and never deleted, so the list stays usable whatever order static objects are
  // destroyed in.
  static auto* classes = new std::vector<ModuleClass>();
  return *classes;
}
}  // namespace detail

// Private state of a runtime. lock guards entries, context and generation only; views and sinks
// are guarded by shared->lock, and the code here never holds both locks at once.
struct UIRuntime::Impl {
  std::vector<ModuleClass> classes;
  // Handed to every run's context, so mounted views, sinks and the UI manager pointer are kept
  // across reloads while each context belongs to one run.
  std::shared_ptr<AppContext::Shared> shared = std::make_shared<AppContext::Shared>();

  mutable std::mutex lock;  // entries, context, generation
  std::vector<Entry> entries;
  std::shared_ptr<AppContext> context;
  // Runs begun so far: 0 before the first start. stop leaves it unchanged, so a later start gives
  // its context generation + 1 and counting continues.
  uint64_t generation = 0;
  std::unique_ptr<UIManager> ui;

  // Linear search by module name; returns a copy, so the caller keeps the instance even if a
  // reload swaps the entries right after. makeInstances keeps names unique within a run, so the
  // first match is the only one.
  std::optional<Entry> find(std::string_view name) const {
    std::lock_guard guard(lock);
    for (const auto& e : entries) {
      if (e.definition->moduleName() == name) return e;
    }
    return std::nullopt;
  }

  // Makes an instance of every class for a new run; their create hooks run afterwards.
  std::vector<Entry> makeInstances(const std::shared_ptr<AppContext>& ctx) {
    // Runs without the lock; it only reads classes, which only the constructor writes.
    std::vector<Entry> made;
    for (const auto& cls : classes) {
      std::shared_ptr<Module> module = cls.make();
      // The definition is copied into a shared_ptr so entries, mounted views and queued calls can
      // share it; a definition without a name takes the class name it was registered under.
      auto definition = std::make_shared<ModuleDefinition>(module->definition());
      if (definition->moduleName().empty()) definition->name(cls.className);
      // On a duplicate module name the class earlier in the list wins and the later one's instance
      // is logged and dropped, so app classes, listed first, shadow later ones of the same name.
      bool taken = std::any_of(made.begin(), made.end(), [&](const Entry& e) {
        return e.definition->moduleName() == definition->moduleName();
      });
      if (taken) {
        logLine("two module classes are named " + definition->moduleName() + "; " + cls.className +
                " is left out");
        continue;
      }
      // Only kept instances get their definition and context, before any create hook runs, so the
      // hooks can already reach the new context.
      module->definition_ = definition;
      module->appContext_ = ctx;
      made.push_back({std::move(module), std::move(definition)});
    }
    return made;
  }

  // Runs hooks in class order without holding lock, so a hook that calls find or appContext does
  // not block on it.
  static void runCreateHooks(const std::vector<Entry>& made) {
    for (const auto& e : made) {
      for (const auto& hook : e.definition->createHooks()) hook();
    }
  }

  // Ends a run: its context goes, its views are unmounted, its modules' destroy hooks run.
  void retire(std::vector<Entry> old, const std::shared_ptr<AppContext>& oldContext) {
    // The old context is invalidated before destroy hooks run, so those hooks see it as ended.
    if (oldContext) oldContext->invalidate();
    // Views are swapped out under shared->lock and released after it is dropped, so view
    // destructors run unlocked; afterwards no tag of the ended run is mounted and createView can
    // reuse any of them.
    std::map<int64_t, AppContext::Shared::MountedView> views;
    {
      std::lock_guard guard(shared->lock);
      views.swap(shared->views);
    }
    views.clear();
    // Destroy hooks run in class order; then each instance's context is cleared, which is why an
    // old instance reports a null appContext after a reload.
    for (const auto& e : old) {
      for (const auto& hook : e.definition->destroyHooks()) hook();
      e.module->appContext_.reset();
    }
  }

  // A run: a new context and new instances, which become the current ones before their create
  // hooks run; then the previous run ends.
  void beginRun() {
    // The context is numbered one past the current generation and the instances are built before
    // the lock is taken, so class constructors and definition() run unlocked.
    auto ctx = std::make_shared<AppContext>(shared, generation + 1);
    std::vector<Entry> made = makeInstances(ctx);
    std::vector<Entry> old;
    std::shared_ptr<AppContext> oldContext;
    {
      std::lock_guard guard(lock);
      // Entries, context and generation change in one critical section, so find and appContext
      // never pair new entries with the old context.
      old.swap(entries);
      entries = made;
      oldContext = std::exchange(context, ctx);
      ++generation;
    }
    // The previous run's views go with its context before the new modules start.
    if (oldContext) oldContext->invalidate();
    // Create hooks run after the swap, so a hook that looks a module up by name gets a new
    // instance. On a first start old and oldContext are empty and retire only releases views.
    runCreateHooks(made);
    retire(std::move(old), oldContext);
  }
};

// Exact match against five fixed names; "RCTText" gives true, "VeltoLabel" false.
bool UIRuntime::isFrameworkView(const std::string& name) {
  for (const char* view : {"RCTText", "RCTVirtualText", "RCTImageView", "RCTSinglelineTextInputView",
                           "RCTMultilineTextInputView"})
    if (name == view) return true;
  return false;
}

// Order of classes: the app's, then the ones a test program added, then each built-in whose class
// name is not already listed, so an app class registered as, say, "RCTImageViewManager" replaces
// that built-in.
UIRuntime::UIRuntime(std::vector<ModuleClass> classes) : impl_(std::make_unique<Impl>()) {
  impl_->classes = std::move(classes);
  const auto& extra = detail::testingModuleClasses();
  impl_->classes.insert(impl_->classes.end(), extra.begin(), extra.end());
  // The framework's own view managers come with every runtime, after the app's modules.
  for (ModuleClass& builtIn : std::vector<ModuleClass>{
           ModuleClass::of<RCTTextViewManager>("RCTTextViewManager"),
           ModuleClass::of<RCTVirtualTextViewManager>("RCTVirtualTextViewManager"),
           ModuleClass::of<RCTImageViewManager>("RCTImageViewManager"),
           ModuleClass::of<SinglelineTextInputViewManager>("SinglelineTextInputViewManager"),
           ModuleClass::of<MultilineTextInputViewManager>("MultilineTextInputViewManager")}) {
    bool present = std::any_of(impl_->classes.begin(), impl_->classes.end(),
                               [&](const ModuleClass& c) { return c.className == builtIn.className; });
    if (!present) impl_->classes.push_back(std::move(builtIn));
  }
  // Made once the class list is final; its address goes into shared so contexts can reach it.
  impl_->ui = std::make_unique<UIManager>(*this);
  impl_->shared->uiManager = impl_->ui.get();
}

UIRuntime::UIRuntime(const ModulesProvider& provider) : UIRuntime(provider.getModuleClasses()) {}

// Stops first so destroy hooks run while the UI manager still exists, then clears the published
// pointer under shared->lock before impl_ and the manager are destroyed.
UIRuntime::~UIRuntime() {
  stop();
  std::lock_guard guard(impl_->shared->lock);
  impl_->shared->uiManager = nullptr;
}

// A stopped runtime starts afresh here with the next generation; a running one is left as is.
void UIRuntime::start() {
  if (isRunning()) return;
  impl_->beginRun();
}

// Does not check isRunning, so on a stopped runtime it begins a run just as start would.
void UIRuntime::reload() {
  // The previous run's views leave their windows while their modules still exist.
  impl_->ui->reset();
  impl_->beginRun();
}

// Takes entries and context out together; with no context (never started or already stopped) it
// returns, so stopping twice and destroying after stop do nothing more. generation is kept.
void UIRuntime::stop() {
  std::vector<Entry> old;
  std::shared_ptr<AppContext> oldContext;
  {
    std::lock_guard guard(impl_->lock);
    old.swap(impl_->entries);
    oldContext = std::move(impl_->context);
  }
  if (!oldContext) return;
  impl_->ui->reset();
  impl_->retire(std::move(old), oldContext);
}

bool UIRuntime::isRunning() const {
  std::lock_guard guard(impl_->lock);
  return impl_->context != nullptr;
}

uint64_t UIRuntime::generation() const {
  std::lock_guard guard(impl_->lock);
  return impl_->generation;
}

std::shared_ptr<AppContext> UIRuntime::appContext() const {
  std::lock_guard guard(impl_->lock);
  return impl_->context;
}

// Entries are copied under the lock and described unlocked, in class order; only name, kind and
// arity of each function and the names of view functions are exposed.
std::vector<UIRuntime::ModuleInfo> UIRuntime::modules() const {
  std::vector<Entry> entries;
  {
    std::lock_guard guard(impl_->lock);
    entries = impl_->entries;
  }
  std::vector<ModuleInfo> infos;
  for (const auto& e : entries) {
    const ModuleDefinition& d = *e.definition;
    ModuleInfo info;
    info.name = d.moduleName();
    info.constants = d.constantValues();
    info.events = d.eventNames();
    for (const auto& f : d.functions()) info.functions.push_back({f.name, f.kind, f.arity});
    if (const auto& view = d.viewDefinition()) {
      info.hasView = true;
      for (const auto& f : view->functions) info.viewFunctions.push_back(f.name);
    }
    infos.push_back(std::move(info));
  }
  return infos;
}

std::shared_ptr<Module> UIRuntime::module(std::string_view name) const {
  auto e = impl_->find(name);
  return e ? e->module : nullptr;
}

// Checks in order before the body runs: known module, synchronous kind, not too many arguments.
// Conversion errors from call become kInvalidArgument, a module's Exception passes through with
// its own code, and any other std::exception becomes kUnexpected with its what().
velto::Value UIRuntime::callSync(std::string_view module, std::string_view function,
                                 const velto::Value::Array& args) {
  auto e = impl_->find(module);
  if (!e) throw Exception(kUnknownModule, "there is no module " + std::string(module));
  const FunctionDefinition* f = e->definition->findFunction(function);
  if (!f || f->kind != FunctionKind::synchronous)
    throw Exception(kUnknownFunction, qualified(module, function) + " isn't a synchronous function");
  if (args.size() > f->arity) throw tooManyArguments(module, function, f->arity, args.size());
  try {
    return f->call(args);
  } catch (const detail::ArgumentError& error) {
    throw argumentFailure(module, function, error);
  } catch (const Exception&) {
    throw;
  } catch (const std::exception& error) {
    throw Exception(kUnexpected, error.what());
  }
}

// The same checks as callSync, but each failure rejects the promise and returns; any kind other
// than synchronous counts as asynchronous.
void UIRuntime::callAsync(std::string_view module, std::string_view function, const velto::Value::Array& args,
                          const Promise& promise) {
  auto e = impl_->find(module);
  if (!e) {
    promise.reject(kUnknownModule, "there is no module " + std::string(module));
    return;
  }
  const FunctionDefinition* f = e->definition->findFunction(function);
  if (!f || f->kind == FunctionKind::synchronous) {
    promise.reject(kUnknownFunction, qualified(module, function) + " isn't an asynchronous function");
    return;
  }
  if (args.size() > f->arity) {
    promise.reject(tooManyArguments(module, function, f->arity, args.size()));
    return;
  }
  std::function<void()> work;
  try {
    // prepare converts the arguments now, on the calling thread, and returns the work for later,
    // so a bad argument rejects before any queue runs.
    work = f->prepare(args, promise);
  } catch (const detail::ArgumentError& error) {
    promise.reject(argumentFailure(module, function, error));
    return;
  }
  // The work holds the instance, so a reload can't free it under a queued call.
  dispatch::Task task = [instance = e->module, definition = e->definition, work = std::move(work)] { work(); };
  // Task functions go to the global user-initiated queue; other asynchronous functions use the
  // queue they named or defaultQueue() when they named none.
  if (f->kind == FunctionKind::asyncTask) {
    dispatch::Queue::global(dispatch::QoS::userInitiated).async(std::move(task));
  } else {
    f->queue.value_or(defaultQueue()).async(std::move(task));
  }
}

// Counts live on the current instance per event name, so a reload starts them at zero. Only the
// step from 0 to 1 calls startObserving, outside the count lock; an unknown module is ignored and
// the event name is not checked.
void UIRuntime::addListener(std::string_view module, std::string_view event) {
  auto e = impl_->find(module);
  if (!e) return;
  bool first;
  {
    std::lock_guard guard(e->module->listenersLock_);
    int& count = e->module->listeners_[std::string(event)];
    first = ++count == 1;
  }
  if (first) e->definition->startObserving(std::string(event));
}

// The count clamps at zero: removing 3 from 2 leaves 0 and stops observing once. An unknown event,
// a count already at 0, an unknown module or a non-positive count returns without calling
// stopObserving.
void UIRuntime::removeListeners(std::string_view module, std::string_view event, int count) {
  auto e = impl_->find(module);
  if (!e || count <= 0) return;
  bool last = false;
  {
    std::lock_guard guard(e->module->listenersLock_);
    auto it = e->module->listeners_.find(event);
    if (it == e->module->listeners_.end() || it->second == 0) return;
    it->second = std::max(0, it->second - count);
    last = it->second == 0;
  }
  if (last) e->definition->stopObserving(std::string(event));
}

// Kept in shared, so the sink holds across reloads until replaced.
void UIRuntime::setEventSink(AppContext::EventSink sink) {
  std::lock_guard guard(impl_->shared->lock);
  impl_->shared->eventSink = std::move(sink);
}

void UIRuntime::setViewEventSink(AppContext::ViewEventSink sink) {
  std::lock_guard guard(impl_->shared->lock);
  impl_->shared->viewEventSink = std::move(sink);
}

// The sink is copied under the lock and called unlocked, so it can call back into the runtime;
// with no sink set the event is dropped.
void UIRuntime::emitContainerEvent(int64_t tag, const std::string& event, const velto::Value& body) {
  AppContext::ViewEventSink sink;
  {
    std::lock_guard guard(impl_->shared->lock);
    sink = impl_->shared->viewEventSink;
  }
  if (sink) sink(tag, event, body);
}

void UIRuntime::setJavaScriptThreadRunner(AppContext::JavaScriptThreadRunner runner) {
  std::lock_guard guard(impl_->shared->lock);
  impl_->shared->javaScriptThread = std::move(runner);
}

UIManager& UIRuntime::uiManager() { return *impl_->ui; }

// Fails for an unknown module, a stopped runtime, tag 0 (what destroyView leaves on an unmounted
// view), a module without a view or a mounted tag. The view is made unlocked, so emplace checks
// the tag again and returns false if another call mounted it meanwhile.
bool UIRuntime::createView(std::string_view module, int64_t tag) {
  auto e = impl_->find(module);
  auto context = appContext();
  if (!e || !context || tag == 0) return false;
  const auto& definition = e->definition->viewDefinition();
  if (!definition) return false;
  {
    std::lock_guard guard(impl_->shared->lock);
    if (impl_->shared->views.count(tag)) return false;
  }
  std::shared_ptr<View> view = definition->make(context);
  view->tag_ = tag;
  std::lock_guard guard(impl_->shared->lock);
  return impl_->shared->views.emplace(tag, AppContext::Shared::MountedView{view, definition, std::string(module)})
      .second;
}

// An unknown tag returns silently. Props are matched by name: unknown keys are skipped, and a
// failed conversion is logged and keeps the old value, so opacity "very" leaves 1. The
// didUpdateProps hooks run once per call, even when no prop applied.
void UIRuntime::updateProps(int64_t tag, const velto::Value::Object& props) {
  AppContext::Shared::MountedView mounted;
  {
    std::lock_guard guard(impl_->shared->lock);
    auto it = impl_->shared->views.find(tag);
    if (it == impl_->shared->views.end()) return;
    mounted = it->second;
  }
  for (const auto& entry : props) {
    const auto& key = entry.first;
    const auto& value = entry.second;
    auto prop = std::find_if(mounted.definition->props.begin(), mounted.definition->props.end(),
                             [&](const PropDefinition& p) { return p.name == key; });
    if (prop == mounted.definition->props.end()) continue;
    try {
      prop->apply(*mounted.view, value);
    } catch (const detail::ArgumentError& error) {
      logLine(mounted.module + " view: prop '" + key + "' " + error.why);
    }
  }
  for (const auto& hook : mounted.definition->didUpdateProps) hook(*mounted.view);
}

// Rejects with kViewNotFound for an unmounted tag and kUnknownFunction for an unknown name, then
// for too many arguments or a failed conversion in prepare; otherwise the work goes to the
// function's queue, with the definition captured to stay alive.
void UIRuntime::callViewFunction(int64_t tag, std::string_view function, const velto::Value::Array& args,
                                 const Promise& promise) {
  AppContext::Shared::MountedView mounted;
  {
    std::lock_guard guard(impl_->shared->lock);
    auto it = impl_->shared->views.find(tag);
    if (it == impl_->shared->views.end()) {
      promise.reject(kViewNotFound, "no view has the tag " + std::to_string(tag));
      return;
    }
    mounted = it->second;
  }
  auto f = std::find_if(mounted.definition->functions.begin(), mounted.definition->functions.end(),
                        [&](const ViewFunctionDefinition& d) { return d.name == function; });
  if (f == mounted.definition->functions.end()) {
    promise.reject(kUnknownFunction, mounted.module + " view: " + std::string(function) + " isn't a view function");
    return;
  }
  if (args.size() > f->arity) {
    promise.reject(tooManyArguments(mounted.module + " view", function, f->arity, args.size()));
    return;
  }
  std::function<void()> work;
  try {
    work = f->prepare(mounted.view, args, promise);
  } catch (const detail::ArgumentError& error) {
    promise.reject(argumentFailure(mounted.module + " view", function, error));
    return;
  }
  f->queue.async([definition = mounted.definition, work = std::move(work)] { work(); });
}

// An unknown tag does nothing. The mount is removed under the lock and the tag reset to 0 outside
// it; the view object lives on while anyone else holds it.
void UIRuntime::destroyView(int64_t tag) {
  std::shared_ptr<View> view;
  {
    std::lock_guard guard(impl_->shared->lock);
    auto it = impl_->shared->views.find(tag);
    if (it == impl_->shared->views.end()) return;
    view = std::move(it->second.view);
    impl_->shared->views.erase(it);
  }
  view->tag_ = 0;
}

std::shared_ptr<View> UIRuntime::view(int64_t tag) const {
  std::lock_guard guard(impl_->shared->lock);
  auto it = impl_->shared->views.find(tag);
  return it == impl_->shared->views.end() ? nullptr : it->second.view;
}

}  // namespace modules
