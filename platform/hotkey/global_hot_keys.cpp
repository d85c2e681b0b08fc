/*
 * Grabs key combinations on the X root window so their presses reach this program from any
 * application. open() connects to $DISPLAY once, selects key presses on the root window and reads
 * the connection on the main queue. readEvents drains pending events and posts matching callbacks
 * and layout changes to the main queue. registerHotKey grabs a key under every lock-modifier
 * combination and records it by id. Calls that need the display open it on demand, and a failed
 * open is remembered and returned again.
 */
#include "platform/hotkey/global_hot_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <map>

#include "platform/foundation/dispatch.h"

namespace hotkey {

namespace {

// The lock modifiers a grab must ignore: Caps Lock and Num Lock (Mod2 on every common layout).
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Command maps to Mod4, option to Mod1, and shift and control to their own masks.
unsigned xModifiers(uint32_t modifiers) {
  unsigned x = 0;
  if (modifiers & Modifier::command) x |= Mod4Mask;
  if (modifiers & Modifier::shift) x |= ShiftMask;
  if (modifiers & Modifier::option) x |= Mod1Mask;
  if (modifiers & Modifier::control) x |= ControlMask;
  return x;
}

// The keysyms of the platform's function-key characters and of the control characters.
std::optional<KeySym> functionKeySym(char32_t c) {
  // Each step into this range is one function key further from XK_F1.
  if (c >= 0xF704 && c <= 0xF726) return XK_F1 + (c - 0xF704);
  switch (c) {
    case 0xF700: return XK_Up;
    case 0xF701: return XK_Down;
    case 0xF702: return XK_Left;
    case 0xF703: return XK_Right;
    case 0xF728: return XK_Delete;
    case 0xF729: return XK_Home;
    case 0xF72B: return XK_End;
    case 0xF72C: return XK_Page_Up;
    case 0xF72D: return XK_Page_Down;
    case 0x0D: return XK_Return;
    case 0x09: return XK_Tab;
    case 0x20: return XK_space;
    case 0x08:
    case 0x7F: return XK_BackSpace;
    case 0x1B: return XK_Escape;
  }
  return std::nullopt;
}

// Set by recordError while it is the error handler. registerHotKey clears it first.
int gLastError = 0;
int recordError(Display*, XErrorEvent* error) {
  gLastError = error->error_code;
  return 0;
}

}  // namespace

struct GlobalHotKeys::Impl {
  Display* display = nullptr;
  std::optional<std::string> refused;
  bool opened = false;
  dispatch::Source source;
  struct Grab {
    unsigned keyCode;
    unsigned modifiers;
    std::function<void()> pressed;
  };
  std::map<uint32_t, Grab> grabs;
  std::function<void()> layoutChanged;

  // Drains every queued event, since one readable wake can hold several.
  void readEvents() {
    while (display && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MappingNotify) {
        // Updates Xlib's key mapping before the handler is told.
        XRefreshKeyboardMapping(&event.xmapping);
        if (layoutChanged) dispatch::Queue::main().async(layoutChanged);
        continue;
      }
      if (event.type != KeyPress) continue;
      // Lock bits are dropped, so a press with Caps Lock or Num Lock matches the grab's plain
      // modifiers.
      unsigned state = event.xkey.state & ~(LockMask | Mod2Mask);
      for (const auto& [id, grab] : grabs) {
        if (grab.keyCode == event.xkey.keycode && grab.modifiers == state && grab.pressed)
          dispatch::Queue::main().async(grab.pressed);
      }
    }
  }

  // Releases all four lock variants, including ones that may never have been granted.
  void ungrab(const Grab& grab) {
    Window root = DefaultRootWindow(display);
    for (unsigned lock : kLockVariants) XUngrabKey(display, grab.keyCode, grab.modifiers | lock, root);
    XFlush(display);
  }
};

GlobalHotKeys& GlobalHotKeys::shared() {
  static auto* keys = new GlobalHotKeys();
  return *keys;
}

std::optional<std::string> GlobalHotKeys::open() {
  if (!impl_) impl_ = new Impl();
  // Opens once. Later calls return the first result: none on success, or the stored reason.
  if (impl_->opened) return impl_->refused;
  impl_->opened = true;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    impl_->refused = "no X display: DISPLAY is not set, so no hot key works from other applications";
    return impl_->refused;
  }
  impl_->display = XOpenDisplay(name);
  if (!impl_->display) {
    impl_->refused = std::string("no X display: can't open ") + name + ", so no hot key works from other applications";
    return impl_->refused;
  }
  XSelectInput(impl_->display, DefaultRootWindow(impl_->display), KeyPressMask);
  // Copied so the read handler captures the Impl itself, not this object's field.
  Impl* impl = impl_;
  impl_->source = dispatch::Source::read(ConnectionNumber(impl_->display), dispatch::Queue::main(),
                                         [impl] { impl->readEvents(); });
  return std::nullopt;
}

std::optional<uint32_t> GlobalHotKeys::keyCodeFor(char32_t character) {
  if (open()) return std::nullopt;
  KeySym sym = NoSymbol;
  if (auto f = functionKeySym(character)) {
    sym = *f;
  } else if (character >= 0x20 && character < 0x7F) {
    sym = static_cast<KeySym>(character);  // Latin-1 keysyms are their code points
  } else if (character >= 0xA0 && character <= 0xFF) {
    sym = static_cast<KeySym>(character);
  } else if (character > 0xFF) {
    sym = 0x01000000 | static_cast<KeySym>(character);  // X's Unicode keysyms
  }
  if (sym == NoSymbol) return std::nullopt;
  // 0 means no key on the current layout produces the keysym.
  KeyCode code = XKeysymToKeycode(impl_->display, sym);
  if (code == 0) return std::nullopt;
  return static_cast<uint32_t>(code);
}

int GlobalHotKeys::registerHotKey(uint32_t id, uint32_t keyCode, uint32_t modifiers, std::function<void()> pressed) {
  if (open()) return RegisterStatus::noDisplay;
  // X key codes lie between 8 and 255.
  if (keyCode < 8 || keyCode > 255) return RegisterStatus::badKey;
  // Reusing an id first releases that id's old grab.
  unregisterHotKey(id);
  Impl::Grab grab{keyCode, xModifiers(modifiers), std::move(pressed)};
  Window root = DefaultRootWindow(impl_->display);
  // Flushed first, so errors from earlier requests reach the old handler and not recordError.
  XSync(impl_->display, False);
  gLastError = 0;
  XErrorHandler previous = XSetErrorHandler(recordError);
  // Grabbed under each lock combination so the key fires whatever Caps Lock and Num Lock are.
  for (unsigned lock : kLockVariants)
    XGrabKey(impl_->display, grab.keyCode, grab.modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
  // Waits for the server's replies, so any grab error arrives while recordError is installed.
  XSync(impl_->display, False);
  XSetErrorHandler(previous);
  int status = gLastError;
  if (status != 0) {
    impl_->ungrab(grab);
    // BadAccess means another client holds the combination. Any other X error code is returned as
    // is, and the variants that were granted are released.
    return status == BadAccess ? RegisterStatus::taken : status;
  }
  impl_->grabs[id] = std::move(grab);
  return 0;
}

void GlobalHotKeys::unregisterHotKey(uint32_t id) {
  if (!impl_ || !impl_->display) return;
  auto found = impl_->grabs.find(id);
  if (found == impl_->grabs.end()) return;
  impl_->ungrab(found->second);
  impl_->grabs.erase(found);
}

// May be set before open(); the Impl is created on demand.
void GlobalHotKeys::setLayoutChangedHandler(std::function<void()> handler) {
  if (!impl_) impl_ = new Impl();
  impl_->layoutChanged = std::move(handler);
}

}  // namespace hotkey
