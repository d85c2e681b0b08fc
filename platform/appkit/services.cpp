// Pasteboards, the workspace, panels and alerts, and the user's part for tests.
#include <algorithm>
#include <map>

#include "base/utf8.h"
#include "base/url.h"
#include "platform/appkit/application.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/panels.h"
#include "platform/appkit/sharing.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window_server.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "base/strings.h"
#include "platform/desktop/file_chooser.h"
#include "platform/display/display.h"

namespace appkit {

using runtime::Class;
using runtime::Object;

// These reset and pop-up helpers are defined elsewhere. They are used by testing::reset and
// pickNextPopUpItem below.
void resetPointerForTesting();
void setNextPopUpPick(const MenuItemRef& item);
void resetPopUpPicks();
void resetPasteboards();

// ---- NSWorkspace

namespace {
// A URL without a scheme gives "", which makes openURL refuse it.
std::string schemeOf(const std::string& url) {
  return velto::url::scheme(url, velto::url::SchemeRule::characters).value_or("");
}
}  // namespace

Class& NSRunningApplication::runtimeClass() {
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("NSRunningApplication", &Object::rootClass());
    // If the named class already has its own activateWithOptions, it is kept rather than
    // overwritten.
    if (c.ownMethod(sel::activateWithOptions.name)) return c;
    // The options are ignored. Activating another app deactivates this one and makes the other
    // frontmost, which posts the workspace notifications. A terminated app answers false.
    // Activating the current app just activates the application.
    c.method(sel::activateWithOptions, [](Object& self, unsigned long) {
      if (&self != NSRunningApplication::currentApplication().get()) {
        // Another running app comes forward and this one resigns, as when the user switched to it.
        auto& app = static_cast<NSRunningApplication&>(self);
        if (app.isTerminated) return false;
        NSApplication::shared().deactivate();
        NSWorkspace::shared().activateApplicationForTesting(
            std::static_pointer_cast<NSRunningApplication>(app.shared_from_this()));
        return true;
      }
      NSApplication::shared().activate();
      return true;
    });
    return c;
  }();
  return cls;
}

// Sending through the runtime means a replaced activateWithOptions is the one that runs.
bool NSRunningApplication::activateWithOptions(unsigned long options) { return send(sel::activateWithOptions, options); }

NSRunningApplication::NSRunningApplication(std::string bundleId, std::string name, long pid,
                                           NSApplicationActivationPolicy policy)
    : Object(runtimeClass()), bundleIdentifier(std::move(bundleId)), localizedName(std::move(name)),
      processIdentifier(pid), activationPolicy(policy) {}

std::shared_ptr<NSRunningApplication> NSRunningApplication::currentApplication() {
  // The heap-held pointer is never freed, so every call returns the same object, even during exit.
  // isActive and activateWithOptions compare against it by address.
  static auto* current = new std::shared_ptr<NSRunningApplication>(std::make_shared<NSRunningApplication>(
      foundation::Bundle::main().bundleIdentifier(), "Velto", currentProcessIdentifier()));
  return *current;
}

bool NSRunningApplication::isActive() const {
  // Active means frontmost by identity, so a second object with the same bundle identifier is
  // never active.
  auto front = NSWorkspace::shared().frontmostApplication();
  return front.get() == this;
}

Class& NSWorkspaceOpenConfiguration::runtimeClass() {
  static Class& cls = Class::named("NSWorkspaceOpenConfiguration", &Object::rootClass());
  return cls;
}

NSWorkspaceOpenConfiguration::NSWorkspaceOpenConfiguration() : Object(runtimeClass()) {}

Class& NSWorkspace::runtimeClass() {
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("NSWorkspace", &Object::rootClass());
    if (c.ownMethod(sel::openURLWithConfiguration.name)) return c;
    // The configuration is ignored. A successful open answers a running-app record with pid 0,
    // named after the handler application: the file handler for file URLs, otherwise the scheme's
    // handler. A failed open answers a no-such-file error. The completion always runs later, on
    // the main queue.
    c.method(sel::openURLWithConfiguration,
             [](Object& o, const std::string& url, const OpenConfigurationRef&,
                std::function<void(const RunningApplicationRef&, const ErrorRef&)> completion) {
               auto& w = static_cast<NSWorkspace&>(o);
               bool opened = w.openURL(url);
               RunningApplicationRef app;
               if (opened) {
                 std::string scheme = schemeOf(url);
                 auto path = scheme == "file" ? NSWorkspace::fileHandler(velto::strings::fileURLPath(url).value_or(""))
                                              : w.URLForApplicationToOpenURL(url);
                 app = std::make_shared<NSRunningApplication>("", path ? NSWorkspace::applicationName(*path) : "", 0);
               }
               if (!completion) return;
               ErrorRef error = opened ? nullptr : std::make_shared<NSError>(NSError{NSCocoaErrorDomain, NSFileReadNoSuchFileError});
               dispatch::Queue::main().async([completion, app, error] { completion(app, error); });
             });
    return c;
  }();
  return cls;
}

NSWorkspace& NSWorkspace::shared() { return *sharedRef(); }

std::shared_ptr<NSWorkspace> NSWorkspace::sharedRef() {
  // Same never-freed idiom as currentApplication, so notifications can name the workspace as
  // sender at any time.
  static auto* workspace = new std::shared_ptr<NSWorkspace>(new NSWorkspace());
  return *workspace;
}

NSWorkspace::NSWorkspace() : Object(runtimeClass()) {}

std::vector<RunningApplicationRef> NSWorkspace::runningApplications() const {
  std::lock_guard<std::mutex> guard(lock_);
  // The current app always comes first, followed by the launched apps that aren't terminated.
  std::vector<RunningApplicationRef> list{NSRunningApplication::currentApplication()};
  for (const auto& a : others_) {
    if (!a->isTerminated) list.push_back(a);
  }
  return list;
}

RunningApplicationRef NSWorkspace::frontmostApplication() const {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A terminated frontmost app no longer counts, and the current app is frontmost again.
    if (frontOther_ && !frontOther_->isTerminated) return frontOther_;
  }
  return NSRunningApplication::currentApplication();
}

void NSWorkspace::launchApplicationForTesting(const RunningApplicationRef& app) {
  if (!app) return;
  std::lock_guard<std::mutex> guard(lock_);
  // Launching the same app twice lists it only once.
  if (std::find(others_.begin(), others_.end(), app) == others_.end()) others_.push_back(app);
}

void NSWorkspace::activateApplicationForTesting(const RunningApplicationRef& app) {
  // A null app means the current app. When it is already frontmost, nothing changes and nothing is
  // posted.
  RunningApplicationRef previous = frontmostApplication();
  RunningApplicationRef next = app ? app : NSRunningApplication::currentApplication();
  if (previous == next) return;
  if (app) launchApplicationForTesting(app);
  {
    std::lock_guard<std::mutex> guard(lock_);
    frontOther_ = app;
  }
  // The lambda captures by reference, which is fine because it only runs within this call. The
  // notifications go out after the lock is released, so observers may call back into the
  // workspace.
  auto post = [&](const char* name, const RunningApplicationRef& which) {
    NSNotification n{name, this, velto::Value()};
    n.sender = runtime::Id(sharedRef());
    n.objectInfo[NSWorkspaceApplicationKey] = runtime::Id(which);
    center_.post(n);
  };
  // The deactivate notification for the old front app always comes before the activate
  // notification for the new one.
  post(NSWorkspaceDidDeactivateApplicationNotification, previous);
  post(NSWorkspaceDidActivateApplicationNotification, next);
}

bool NSWorkspace::openURL(const std::string& url) {
  std::string scheme = schemeOf(url);
  if (scheme.empty()) return false;
  std::optional<std::string> handler;
  // Non-file URLs need a handler or they are refused. File URLs never look one up, so they reach
  // the desktop's default opener unless the workspace is recording.
  if (scheme != "file" && !(handler = URLForApplicationToOpenURL(url))) return false;
  // A recording workspace (tests) and the stand-in's own apps (an app path a test set, not a
  // desktop entry) only note the URL; everything else goes to the desktop.
  bool desktopEntry = handler && handler->size() > 8 && handler->compare(handler->size() - 8, 8, ".desktop") == 0;
  bool recording;
  {
    std::lock_guard<std::mutex> guard(lock_);
    recording = recording_;
  }
  if (recording || (handler && !desktopEntry)) {
    std::lock_guard<std::mutex> guard(lock_);
    opened_.push_back(url);
    return true;
  }
  return handler ? launchDesktopEntry(*handler, url) : launchDefault(url);
}

bool NSWorkspace::openFile(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  return openURL("file://" + path);
}

std::optional<std::string> NSWorkspace::URLForApplicationToOpenURL(const std::string& url) const {
  std::string scheme = schemeOf(url);
  std::lock_guard<std::mutex> guard(lock_);
  // A default set for the scheme wins, even for "file" or an empty scheme. Otherwise, only
  // non-file schemes ask the desktop for a handler.
  auto found = defaults_.find(scheme);
  if (found != defaults_.end()) return found->second;
  if (scheme.empty() || scheme == "file") return std::nullopt;
  return desktopHandler(scheme);
}

void NSWorkspace::setDefaultApplication(const std::string& scheme, const std::string& applicationPath) {
  std::lock_guard<std::mutex> guard(lock_);
  std::string key = scheme;
  // Keys are stored in lower case. An empty application path removes the default.
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (applicationPath.empty()) defaults_.erase(key); else defaults_[key] = applicationPath;
}

std::vector<std::string> NSWorkspace::openedURLs() const {
  std::lock_guard<std::mutex> guard(lock_);
  return opened_;
}

struct WorkspaceAccess {
  // Clears every open, launch and default. A recording workspace also maps http, https and mailto
  // to app paths, so URLs with those schemes resolve and are noted instead of launched.
  static void reset(NSWorkspace& w, bool recording) {
    std::lock_guard<std::mutex> guard(w.lock_);
    w.recording_ = recording;
    w.opened_.clear();
    w.others_.clear();
    w.frontOther_.reset();
    w.defaults_.clear();
    if (recording) {
      w.defaults_ = {{"http", "/Applications/Safari.app"}, {"https", "/Applications/Safari.app"},
                     {"mailto", "/Applications/Mail.app"}};
    }
  }
};

namespace testing {
// Tests that want URLs really opened call useDesktopWorkspace, which leaves no defaults and turns
// recording off.
void resetWorkspace() { WorkspaceAccess::reset(NSWorkspace::shared(), true); }
void useDesktopWorkspace() { WorkspaceAccess::reset(NSWorkspace::shared(), false); }
}  // namespace testing

// ---- Panels and alerts

namespace {
// Everything below is guarded by gModalLock. gAnswers is first in, first out: each modal that is
// run or begun takes the oldest answer.
std::mutex gModalLock;
std::vector<PanelAnswer> gAnswers;
std::vector<std::weak_ptr<Modal>> gShown;
std::vector<std::string> gTypedTexts;  // for the text fields of the next alerts answered
std::vector<std::shared_ptr<Modal>> gPending;  // begun and unanswered; kept alive until answered
bool gScripted = false;  // tests answer every modal; nothing goes to the desktop

// Every call records the modal as shown, whether or not an answer is waiting.
std::optional<PanelAnswer> takeAnswer(const std::shared_ptr<Modal>& modal) {
  std::lock_guard<std::mutex> guard(gModalLock);
  gShown.push_back(modal);
  if (gAnswers.empty()) return std::nullopt;
  PanelAnswer answer = std::move(gAnswers.front());
  gAnswers.erase(gAnswers.begin());
  return answer;
}
}  // namespace

struct ModalAccess {
  // The sheet window and completion are stored first, so take() and answer() can see them.
  static void begin(Modal& m, const WindowRef& sheet, std::function<void(long)> done) {
    auto self = std::static_pointer_cast<Modal>(m.shared_from_this());
    m.sheetWindow_ = sheet;
    m.pending_ = std::move(done);
    if (auto answer = takeAnswer(self)) {
      // A scripted answer fills in the panel's fields at once, but the completion runs later on
      // the main queue. Callers therefore see it only after begin returns.
      m.take(*answer);
      long response = answer->response;
      dispatch::Queue::main().async([self, response] { self->answer(response); });
      // answer() above settles it; until then it counts as showing.
      std::lock_guard<std::mutex> guard(gModalLock);
      gPending.push_back(self);
      return;
    }
    bool scripted;
    {
      std::lock_guard<std::mutex> guard(gModalLock);
      // Without an answer, the modal stays pending. When scripted, it waits for a test to call
      // answer() and never reaches the desktop.
      gPending.push_back(self);
      scripted = gScripted;
    }
    if (scripted) return;
    std::weak_ptr<Modal> weak = self;
    // The desktop callback holds only a weak reference, so gPending alone keeps the modal alive. A
    // modal that a test has already answered and dropped is not revived.
    m.presentOnDesktop([weak](long response) {
      if (auto modal = weak.lock()) modal->answer(response);
    });
  }
  static long run(Modal& m) {
    auto self = std::static_pointer_cast<Modal>(m.shared_from_this());
    auto answer = takeAnswer(self);
    if (answer) {
      m.take(*answer);
      return answer->response;
    }
    bool scripted;
    {
      std::lock_guard<std::mutex> guard(gModalLock);
      scripted = gScripted;
    }
    // A modal nobody answers can't block a headless run: it counts as cancelled.
    if (scripted) return NSModalResponseCancel;
    // A desktop chooser that can't answer counts as cancelled.
    return m.runOnDesktop().value_or(NSModalResponseCancel);
  }
};

void Modal::defineModalMethods(Class& c) {
  // Each modal class gets runModal, begin, and begin-as-sheet. The plain begin passes no window.
  c.method(sel::runModal, [](Object& o) { return ModalAccess::run(static_cast<Modal&>(o)); });
  c.method(sel::beginWithCompletionHandler, [](Object& o, std::function<void(long)> done) {
    ModalAccess::begin(static_cast<Modal&>(o), nullptr, std::move(done));
  });
  c.method(sel::beginSheetModalForWindow, [](Object& o, const WindowRef& window, std::function<void(long)> done) {
    ModalAccess::begin(static_cast<Modal&>(o), window, std::move(done));
  });
}

void Modal::answer(long response) {
  // A test's answer closes the desktop's chooser that was showing.
  if (uint64_t chooser = std::exchange(chooser_, 0)) desktop::FileChooser::dismiss(chooser);
  auto done = std::move(pending_);
  pending_ = nullptr;
  // This local reference keeps the modal alive after it leaves gPending, until done has run.
  auto self = std::static_pointer_cast<Modal>(shared_from_this());
  {
    std::lock_guard<std::mutex> guard(gModalLock);
    std::erase(gPending, self);
  }
  // The completion runs outside the lock, so it may begin another modal without deadlocking on
  // gModalLock.
  if (done) done(response);  // once: a second answer finds nothing pending
}

Class& NSSavePanel::runtimeClass() {
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("NSSavePanel", &Object::rootClass());
    defineModalMethods(c);
    return c;
  }();
  return cls;
}

std::shared_ptr<NSSavePanel> NSSavePanel::savePanel() { return std::make_shared<NSSavePanel>(); }

void NSSavePanel::take(const PanelAnswer& answer) {
  // Only an OK answer with at least one URL changes URL, and only the first URL is used. Other
  // answers keep the previous URL.
  if (answer.response == NSModalResponseOK && !answer.urls.empty()) URL = answer.urls.front();
}

namespace {

// The MIME types of the content types the app asks for; one it doesn't know filters nothing.
std::optional<std::string> mimeTypeOf(const std::string& contentType) {
  static const std::map<std::string, std::string> known{
      {"public.plain-text", "text/plain"},  {"public.html", "text/html"},
      {"com.adobe.pdf", "application/pdf"}, {"public.zip-archive", "application/zip"},
      {"public.comma-separated-values-text", "text/csv"},
      {"public.json", "application/json"},  {"public.png", "image/png"},
      {"public.jpeg", "image/jpeg"},        {"public.image", "image/*"}};
  // A value containing '/' is taken as a MIME type already, so "text/markdown" passes through
  // unchanged.
  if (contentType.find('/') != std::string::npos) return contentType;
  auto found = known.find(contentType);
  if (found == known.end()) return std::nullopt;
  return found->second;
}

std::string folderPathOf(const std::string& directory) {
  // A file URL gives its path, an absolute path is kept, and anything else gives "", meaning no
  // starting folder.
  if (directory.rfind("file:", 0) == 0) return velto::strings::fileURLPath(directory).value_or("");
  return !directory.empty() && directory[0] == '/' ? directory : std::string();
}

desktop::FileChooserRequest requestFor(const NSSavePanel& panel) {
  desktop::FileChooserRequest r;
  r.title = panel.title.empty() ? panel.message : panel.title;
  r.acceptLabel = panel.prompt;
  r.folder = folderPathOf(panel.directoryURL);
  r.allowOthers = panel.allowsOtherFileTypes;
  bool unknown = false;
  for (const auto& type : panel.allowedContentTypes) {
    if (auto mime = mimeTypeOf(type)) r.mimeTypes.push_back(*mime);
    else unknown = true;
  }
  // One unrecognised type drops every filter, so the chooser hides nothing. For example,
  // {"public.png", "com.example.custom"} sends no MIME types at all.
  if (unknown) r.mimeTypes.clear();
  if (const auto* open = dynamic_cast<const NSOpenPanel*>(&panel)) {
    r.kind = desktop::FileChooserRequest::Kind::open;
    // A folder chooser is asked for only when directories are allowed and files are not. Allowing
    // both gives a file chooser.
    r.folders = open->canChooseDirectories && !open->canChooseFiles;
    r.multiple = open->allowsMultipleSelection;
  } else {
    r.kind = desktop::FileChooserRequest::Kind::save;
    r.currentName = panel.nameFieldStringValue;
  }
  return r;
}

// Says once per kind why a panel can't be shown: the display's refusal.
void sayNotShown(const NSSavePanel& panel) {
  std::string why = display::open().value_or("no display");
  display::sayOnce(why + "; the " + (dynamic_cast<const NSOpenPanel*>(&panel) ? "open" : "save") +
                   " panel can't be shown and answers cancelled");
}

}  // namespace

long NSSavePanel::chose(const std::vector<std::string>& paths) {
  // An empty choice means the user dismissed the chooser.
  if (paths.empty()) return NSModalResponseCancel;
  URL = velto::strings::fileURL(paths.front());
  return NSModalResponseOK;
}

bool NSSavePanel::presentOnDesktop(std::function<void(long)> settle) {
  auto self = std::static_pointer_cast<NSSavePanel>(shared_from_this());
  // The callback holds the panel weakly, so a panel that was dropped ignores a late choice.
  std::weak_ptr<NSSavePanel> weak = self;
  uint64_t handle = 0;
  bool shown = desktop::FileChooser::show(
      requestFor(*this),
      [weak, settle](std::vector<std::string> paths) {
        auto panel = weak.lock();
        // A cleared chooser_ means answer() has already settled this panel.
        if (!panel || !panel->chooser_) return;  // dismissed by a test's answer
        panel->chooser_ = 0;
        settle(panel->chose(paths));
      },
      &handle);
  if (shown) {
    // A nonzero chooser_ marks a desktop chooser as showing, so answer() can dismiss it.
    chooser_ = handle;
    return true;
  }
  sayNotShown(*this);
  // When the chooser can't be shown, the completion still runs exactly once, as cancelled, after
  // begin has returned.
  dispatch::Queue::main().async([settle] { settle(NSModalResponseCancel); });
  return true;
}

std::optional<long> NSSavePanel::runOnDesktop() {
  // open() answering a reason means no chooser can run, so the panel says why and answers
  // cancelled without blocking.
  if (display::open()) {
    sayNotShown(*this);
    return NSModalResponseCancel;
  }
  return chose(desktop::FileChooser::run(requestFor(*this)));
}

Class& NSOpenPanel::runtimeClass() {
  // As a subclass of the save panel's class, the open panel inherits the modal methods registered
  // there.
  static Class& cls = Class::named("NSOpenPanel", &NSSavePanel::runtimeClass());
  return cls;
}

std::shared_ptr<NSOpenPanel> NSOpenPanel::openPanel() { return std::make_shared<NSOpenPanel>(); }

long NSOpenPanel::chose(const std::vector<std::string>& paths) {
  long response = NSSavePanel::chose(paths);
  URLs.clear();
  // Every chosen path becomes a URL, and only the first is kept when multiple selection is off.
  // URL holds the first path either way.
  for (const auto& path : paths) URLs.push_back(velto::strings::fileURL(path));
  if (!allowsMultipleSelection && URLs.size() > 1) URLs.resize(1);
  return response;
}

void NSOpenPanel::take(const PanelAnswer& answer) {
  NSSavePanel::take(answer);
  // A cancelled answer keeps the previous URLs.
  if (answer.response != NSModalResponseOK) return;
  URLs = answer.urls;
  if (!allowsMultipleSelection && URLs.size() > 1) URLs.resize(1);
}

Class& NSAlert::runtimeClass() {
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("NSAlert", &Object::rootClass());
    defineModalMethods(c);
    return c;
  }();
  return cls;
}

void NSAlert::take(const PanelAnswer& answer) {
  // The suppression state is taken from the answer only when the button is shown.
  if (showsSuppressionButton) suppressed = answer.suppress;
  if (!accessoryTextField) return;
  std::lock_guard<std::mutex> guard(gModalLock);
  // Alerts without an accessory field leave the typed texts queued for the next alert that has
  // one.
  if (gTypedTexts.empty()) return;
  accessoryTextField->stringValue = std::move(gTypedTexts.front());
  gTypedTexts.erase(gTypedTexts.begin());
}

// ---- The user's part

// What a user does to a window that its own members don't offer.
struct WindowTesting {
  static void resize(const WindowRef& w, NSSize wanted, int steps) {
    NSSize start = w->frame().size;
    // The top edge stays fixed, so the origin is recomputed from it at each step.
    double top = w->frame().maxY();
    w->liveResize_ = true;
    w->notify(NSWindowWillStartLiveResizeNotification, sel::windowWillStartLiveResize);
    // Each step moves a fraction of the way, then the delegate may adjust the size, then it is
    // clamped to the window's limits. For example, 400 to 600 wide in two steps gives 500, then
    // 600. A maxSize below minSize acts as minSize.
    for (int i = 1; i <= steps; ++i) {
      double f = double(i) / steps;
      NSSize size{start.width + (wanted.width - start.width) * f, start.height + (wanted.height - start.height) * f};
      if (auto d = w->delegate(); d && d->responds(sel::windowWillResizeToSize)) {
        size = d->send(sel::windowWillResizeToSize, w, size);
      }
      size.width = std::clamp(size.width, w->minSize.width, std::max(w->minSize.width, w->maxSize.width));
      size.height = std::clamp(size.height, w->minSize.height, std::max(w->minSize.height, w->maxSize.height));
      w->setFrame(NSRect::make(w->frame().minX(), top - size.height, size.width, size.height));
    }
    w->liveResize_ = false;
    w->notify(NSWindowDidEndLiveResizeNotification, sel::windowDidEndLiveResize);
  }

  // The deepest visible view under the point that takes one of the types.
  static ViewRef dropTarget(const WindowRef& w, NSPoint p, const std::vector<std::string>& types) {
    // Hit-testing starts from the frame view when there is one, so the title area can be a target
    // too. Otherwise it starts from the content view.
    ViewRef root = w->frameView() ? w->frameView() : w->contentView();
    ViewRef hit = root ? root->hitTest(p) : nullptr;
    // The search walks from the hit view up through its ancestors. The first view that registered
    // any of the pasteboard's types wins.
    for (ViewRef v = hit; v; v = v->superview()) {
      for (const auto& t : v->registeredDraggedTypes()) {
        if (std::find(types.begin(), types.end(), t) != types.end()) return v;
      }
    }
    return nullptr;
  }

  static void dragItems(const WindowRef& w, const std::string& board, const std::vector<NSPoint>& path,
                        uint64_t mask, const runtime::Id& source) {
    auto types = NSPasteboard::withName(board).types();
    auto info = std::make_shared<NSDraggingInfo>();
    info->draggingPasteboard = board;
    info->draggingSourceOperationMask = mask;
    info->draggingSource = source;
    info->draggingDestinationWindow = w;
    ViewRef current;
    // Operations a destination answers are masked by the source's mask. For example, answering
    // copy and move under a copy-only mask leaves copy.
    uint64_t operation = NSDragOperation::none;
    for (const auto& p : path) {
      info->draggingLocation = p;
      NSEvent::setMouseLocationForTesting(w->convertPointToScreen(p));
      ViewRef target = dropTarget(w, p, types);
      // Moving onto a new target exits the old one and enters the new one, resetting the
      // operation. Staying on the same target sends an update instead.
      if (target != current) {
        if (current && current->responds(sel::draggingExited)) current->send(sel::draggingExited, info);
        current = target;
        operation = NSDragOperation::none;
        if (current && current->responds(sel::draggingEntered)) operation = current->send(sel::draggingEntered, info) & mask;
      } else if (current && current->responds(sel::draggingUpdated)) {
        operation = current->send(sel::draggingUpdated, info) & mask;
      }
      // dragTarget_ tracks the current target during the drag and is cleared once the path ends.
      w->dragTarget_ = current;
    }
    w->dragTarget_.reset();
    if (!current) return;
    // The drop happens only when the last answered operation isn't none and the target performs
    // drops. Otherwise the target is told the drag exited.
    if (operation == NSDragOperation::none || !current->responds(sel::performDragOperation)) {
      if (current->responds(sel::draggingExited)) current->send(sel::draggingExited, info);
      return;
    }
    current->send(sel::performDragOperation, info);
  }
};

namespace testing {
// The foreign-window helpers are defined elsewhere. reset uses removeForeignWindows.
long addForeignWindow(WindowInfo info, bool inFront);
void removeForeignWindows();
}  // namespace testing

namespace testing {

namespace {
// Event timestamps are the clock's tick count divided by 1e9.
double now() { return static_cast<double>(foundation::Clock::now().time_since_epoch().count()) / 1e9; }
}  // namespace

void pressKey(const std::string& characters, uint64_t modifiers, uint16_t keyCode) {
  auto& app = NSApplication::shared();
  auto key = app.keyWindow();
  // With no key window, the events carry window number 0.
  long number = key ? key->windowNumber() : 0;
  NSEvent::KeyFields fields{characters, characters, keyCode, false};
  app.postEvent(NSEvent::keyEvent(NSEventType::keyDown, {}, modifiers, now(), number, fields));
  // A press posts a key down and then a key up, each with the same characters and key code.
  app.postEvent(NSEvent::keyEvent(NSEventType::keyUp, {}, modifiers, now(), number, fields));
}

void click(const WindowRef& window, NSPoint p, uint64_t modifiers, long clickCount) {
  auto& app = NSApplication::shared();
  long number = window ? window->windowNumber() : 0;
  // The click count is passed through, so a double click is one call with clickCount 2, not two
  // calls.
  app.postEvent(NSEvent::mouseEvent(NSEventType::leftMouseDown, p, modifiers, now(), number, clickCount));
  app.postEvent(NSEvent::mouseEvent(NSEventType::leftMouseUp, p, modifiers, now(), number, clickCount));
}

void rightClick(const WindowRef& window, NSPoint p, uint64_t modifiers) {
  auto& app = NSApplication::shared();
  long number = window ? window->windowNumber() : 0;
  app.postEvent(NSEvent::mouseEvent(NSEventType::rightMouseDown, p, modifiers, now(), number, 1));
  app.postEvent(NSEvent::mouseEvent(NSEventType::rightMouseUp, p, modifiers, now(), number, 1));
}

void scroll(const WindowRef& window, NSPoint p, double dx, double dy, bool precise) {
  long number = window ? window->windowNumber() : 0;
  // The event's fields are dx, dy and precise.
  NSApplication::shared().postEvent(NSEvent::scrollEvent(p, 0, now(), number, {dx, dy, precise}));
}

bool chooseMenuItem(const MenuItemRef& item) {
  if (!item) return false;
  // The menu is updated first, so validation can enable or disable the item before it is checked.
  if (auto menu = item->menu()) menu->update();
  if (!item->enabled || item->hidden || item->isSeparatorItem()) return false;
  return NSMenu::performAction(item);
}

MenuItemRef mainMenuItem(const std::vector<std::string>& titlePath) {
  MenuRef menu = NSApplication::shared().mainMenu();
  MenuItemRef item;
  // Each title selects an item by its own title, then descends into that item's submenu. For
  // example, {"File", "Save"} finds Save inside File.
  for (const auto& title : titlePath) {
    if (!menu) return nullptr;
    item = menu->itemWithTitle(title);
    if (!item) {
      // Top-level items are often titled by their submenu.
      for (const auto& candidate : menu->items()) {
        // There is no break, so when several submenus share a title, the last one wins.
        if (candidate->submenu() && candidate->submenu()->title == title) item = candidate;
      }
    }
    if (!item) return nullptr;
    menu = item->submenu();
  }
  return item;
}

void answerNextModal(PanelAnswer answer) {
  std::lock_guard<std::mutex> guard(gModalLock);
  // Once any answer is queued, unanswered modals stop going to the desktop until reset.
  gScripted = true;
  gAnswers.push_back(std::move(answer));
}

void typeIntoNextAlertField(std::string text) {
  std::lock_guard<std::mutex> guard(gModalLock);
  gTypedTexts.push_back(std::move(text));
}

std::vector<std::shared_ptr<Modal>> modalsShown() {
  std::lock_guard<std::mutex> guard(gModalLock);
  std::vector<std::shared_ptr<Modal>> list;
  // The list is in the order shown, keeps modals shown twice twice, and skips modals that have
  // been freed.
  for (const auto& m : gShown) {
    if (auto l = m.lock()) list.push_back(l);
  }
  return list;
}

std::vector<std::shared_ptr<Modal>> pendingModals() {
  std::lock_guard<std::mutex> guard(gModalLock);
  std::vector<std::shared_ptr<Modal>> list;
  for (const auto& m : gPending) {
    // Only modals still showing are listed, even if they are also still pending.
    if (m->isShowing()) list.push_back(m);
  }
  return list;
}

void pickNextPopUpItem(const MenuItemRef& item) { setNextPopUpPick(item); }

namespace {
long numberOf(const WindowRef& window) { return window ? window->windowNumber() : 0; }

void post(const EventRef& e) { NSApplication::shared().postEvent(e); }

std::vector<std::string> utf8Characters(const std::string& text) {
  std::vector<std::string> out;
  // The text is split by code point, so "é!" gives two strings. A combining mark becomes its own
  // press.
  for (size_t i = 0; i < text.size();) {
    size_t n = velto::utf8::codePointAt(text, i).length;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}
}  // namespace

void movePointer(const WindowRef& window, NSPoint p, uint64_t modifiers) {
  post(NSEvent::mouseEvent(NSEventType::mouseMoved, p, modifiers, now(), numberOf(window), 0, 0));
}

void drag(const WindowRef& window, NSPoint from, NSPoint to, int steps, uint64_t modifiers) {
  long number = numberOf(window);
  post(NSEvent::mouseEvent(NSEventType::leftMouseDown, from, modifiers, now(), number, 1));
  // At least one step is taken. Dragged events land on each interpolated point, including the end.
  // For example, (0,0) to (10,0) in two steps drags at x 5 and then x 10.
  steps = std::max(steps, 1);
  for (int i = 1; i <= steps; ++i) {
    double f = double(i) / steps;
    NSPoint p{from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f};
    post(NSEvent::mouseEvent(NSEventType::leftMouseDragged, p, modifiers, now(), number, 1));
  }
  post(NSEvent::mouseEvent(NSEventType::leftMouseUp, to, modifiers, now(), number, 1));
}

void otherClick(const WindowRef& window, NSPoint p, long buttonNumber, uint64_t modifiers) {
  long number = numberOf(window);
  post(NSEvent::otherMouseEvent(NSEventType::otherMouseDown, p, modifiers, now(), number, 1, buttonNumber));
  post(NSEvent::otherMouseEvent(NSEventType::otherMouseUp, p, modifiers, now(), number, 1, buttonNumber));
}

void changeModifiers(uint64_t modifiers) {
  auto key = NSApplication::shared().keyWindow();
  // A flagsChanged event carries the new modifier state, sent to the key window.
  post(NSEvent::keyEvent(NSEventType::flagsChanged, {}, modifiers, now(), numberOf(key), {}));
}

void typeText(const std::string& text, uint64_t modifiers) {
  // Each code point becomes a separate key press with the given modifiers.
  for (const auto& c : utf8Characters(text)) pressKey(c, modifiers);
}

void composeText(const std::string& marked, const std::string& committed) {
  // This runs on the main run loop, in order with posted events. It acts only when the key
  // window's first responder is a text view.
  foundation::RunLoop::main().postEvent([marked, committed] {
    auto key = NSApplication::shared().keyWindow();
    auto editor = key ? runtime::as<NSTextView>(std::static_pointer_cast<runtime::Object>(key->firstResponder()))
                      : nullptr;
    if (!editor) return;
    // The marked text's selection sits at its end, measured in bytes. The committed text then
    // takes the marked text's place.
    editor->setMarkedText(marked, NSRange{marked.size(), 0});
    editor->insertText(committed);
  });
}

void swipe(const WindowRef& window, NSPoint p, double deltaX, double deltaY) {
  NSEvent::GestureFields g;
  g.deltaX = deltaX;
  g.deltaY = deltaY;
  // Swipe and magnify events carry no modifiers.
  post(NSEvent::gestureEvent(NSEventType::swipe, p, 0, now(), numberOf(window), g));
}

void magnify(const WindowRef& window, NSPoint p, double magnification, NSEventPhase phase) {
  NSEvent::GestureFields g;
  g.magnification = magnification;
  g.phase = phase;
  post(NSEvent::gestureEvent(NSEventType::magnify, p, 0, now(), numberOf(window), g));
}

void scrollGesture(const WindowRef& window, NSPoint p, double dx, double dy, NSEventPhase phase,
                   NSEventPhase momentumPhase) {
  // A scroll gesture is always precise and carries both the gesture phase and the momentum phase.
  post(NSEvent::scrollEvent(p, 0, now(), numberOf(window), {dx, dy, true, phase, momentumPhase}));
}

void resizeWindow(const WindowRef& window, NSSize size, int steps) {
  if (!window) return;
  // At least one step is taken, so a step count of zero or less jumps straight to the size.
  WindowTesting::resize(window, size, std::max(steps, 1));
}

void dragItems(const WindowRef& window, const std::string& pasteboardName, const std::vector<NSPoint>& path,
               uint64_t operationMask, const runtime::Id& source) {
  // A missing window or an empty path sends nothing at all, not even an exit.
  if (!window || path.empty()) return;
  // The drag runs on the main run loop, after events posted before it.
  foundation::RunLoop::main().postEvent([window, pasteboardName, path, operationMask, source] {
    WindowTesting::dragItems(window, pasteboardName, path, operationMask, source);
  });
}

void switchToApp(const RunningApplicationRef& app) {
  if (!app) return;
  // This app resigns first, then the other becomes frontmost and the workspace notifications are
  // posted.
  NSApplication::shared().deactivate();
  NSWorkspace::shared().activateApplicationForTesting(app);
}

void switchBack(long activationFlags) {
  // The current app is made frontmost again before the activation event is delivered.
  NSWorkspace::shared().activateApplicationForTesting(nullptr);
  // The event is sent directly rather than posted, so activation is handled before switchBack
  // returns.
  NSApplication::shared().sendEvent(NSEvent::otherEvent(NSEventType::appKitDefined, {}, 0, now(), 0,
                                                        NSEventSubtypeApplicationActivated, 0, activationFlags));
}

void eventInOtherApp(const EventRef& event) {
  // Only global monitors see the event, as they would for input in another app.
  foundation::RunLoop::main().postEvent([event] { NSApplication::shared().deliverToGlobalMonitors(event); });
}

void reset() {
  NSApplication::resetForTesting();
  sharingShown().clear();
  NSScreen::resetScreens();
  resetPasteboards();
  // After reset, the workspace records URLs instead of opening them.
  resetWorkspace();
  {
    std::lock_guard<std::mutex> guard(gModalLock);
    gAnswers.clear();
    gTypedTexts.clear();
    gShown.clear();
    gPending.clear();
    // After reset, modals are scripted, so a test that queues no answer sees runModal cancel and
    // begun modals stay pending.
    gScripted = true;
  }
  resetPopUpPicks();
  resetPointerForTesting();
  removeForeignWindows();
  setScreenLocked(false);
  CATransaction::resetForTesting();
}

}  // namespace testing
}  // namespace appkit
