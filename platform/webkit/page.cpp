// The page as the user sees and uses it: WebKitGTK's notify:: signals become key-value notices of
// the web view, what the offscreen window draws becomes the layer's contents, and the view's
// mouse, key and scroll events reach the page as GDK events. Also the back-forward list with its
// titles, zoom, capture states, theme colour, TLS facts and async script with arguments.
#include <gdk/gdkkeysyms.h>

#include <cctype>
#include <cmath>

#include "base/json.h"
#include "base/utf8.h"
#include "platform/appkit/event.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/webkit/gtk_internal.h"

namespace webkit {
namespace {

// WEBKIT_MEDIA_CAPTURE_STATE_NONE and any state not listed both become none.
WKMediaCaptureState captureOf(WebKitMediaCaptureState state) {
  switch (state) {
    case WEBKIT_MEDIA_CAPTURE_STATE_ACTIVE: return WKMediaCaptureState::active;
    case WEBKIT_MEDIA_CAPTURE_STATE_MUTED: return WKMediaCaptureState::muted;
    default: return WKMediaCaptureState::none;
  }
}

WebKitMediaCaptureState gtkCapture(WKMediaCaptureState state) {
  switch (state) {
    case WKMediaCaptureState::active: return WEBKIT_MEDIA_CAPTURE_STATE_ACTIVE;
    case WKMediaCaptureState::muted: return WEBKIT_MEDIA_CAPTURE_STATE_MUTED;
    default: return WEBKIT_MEDIA_CAPTURE_STATE_NONE;
  }
}

// The text that the capture-state properties in definePageMethods give observers.
const char* captureText(WKMediaCaptureState state) {
  switch (state) {
    case WKMediaCaptureState::active: return "active";
    case WKMediaCaptureState::muted: return "muted";
    default: return "none";
  }
}

// The cast is unchecked: these closures must only ever receive WKWebView objects.
WKWebView& viewOf(runtime::Object& self) { return static_cast<WKWebView&>(self); }
const WKWebView& viewOf(const runtime::Object& self) { return static_cast<const WKWebView&>(self); }

// WebKitGTK's property, the key observers of the web view know it by.
struct Notice {
  const char* property;
  const char* key;
};
// Each key names a property that definePageMethods defines, so an observer told of a change can
// read the new value under the same name. The key strings are static, so their pointers stay valid
// as signal user data.
constexpr Notice kNotices[] = {
    {"notify::uri", "URL"},
    {"notify::title", "title"},
    {"notify::is-loading", "isLoading"},
    {"notify::estimated-load-progress", "estimatedProgress"},
    {"notify::theme-color", "themeColor"},
    {"notify::camera-capture-state", "cameraCaptureState"},
    {"notify::microphone-capture-state", "microphoneCaptureState"},
    {"notify::display-capture-state", "displayCaptureState"},
    {"notify::is-playing-audio", "isPlayingAudio"},
    {"notify::zoom-level", "pageZoom"},
};

// A GTK view that no longer maps back to a WKWebView is ignored.
void onNotify(WebKitWebView* gtkView, GParamSpec*, gpointer key) {
  if (auto view = internal::webViewOf(gtkView)) view->didChangeValue(static_cast<const char*>(key));
}

// Any change to the list can change both answers, so both are announced. data is the GTK view
// given in connectPageSignals.
void onListChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data) {
  auto* gtkView = static_cast<WebKitWebView*>(data);
  if (auto view = internal::webViewOf(gtkView)) {
    view->didChangeValue("canGoBack");
    view->didChangeValue("canGoForward");
  }
}

// Latches once per page: only the first insecure event announces a change. notePageCommitted
// clears the latch on the next commit.
void onInsecureContent(WebKitWebView* gtkView, WebKitInsecureContentEvent, gpointer) {
  auto view = internal::webViewOf(gtkView);
  if (!view || view->impl().insecureContent) return;
  view->impl().insecureContent = true;
  view->didChangeValue("hasOnlySecureContent");
}

// What the offscreen window shows, as premultiplied RGBA.
std::shared_ptr<appkit::CGImage> pictureOf(GtkWidget* window) {
  // There is no surface until the window has drawn, and then no picture is made.
  cairo_surface_t* surface = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(window));
  if (!surface) return nullptr;
  int width = 0, height = 0;
  cairo_surface_t* image = nullptr;
  // An image surface is only referenced, not copied. Any other kind is painted into an ARGB32
  // image of the window's allocated size.
  if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE) {
    image = cairo_surface_reference(surface);
  } else {
    // Copy a surface of another kind into memory first.
    width = gtk_widget_get_allocated_width(window);
    height = gtk_widget_get_allocated_height(window);
    if (width <= 0 || height <= 0) return nullptr;
    image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_flush(image);
  width = cairo_image_surface_get_width(image);
  height = cairo_image_surface_get_height(image);
  int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  // In an RGB24 image the top byte holds no alpha, so the loop below forces alpha to 255.
  bool alpha = cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32;
  if (!data || width <= 0 || height <= 0) {
    cairo_surface_destroy(image);
    return nullptr;
  }
  // Rows are read at the surface's stride, which may be wider than width × 4, and written tightly
  // packed. For example, pixel 0x80800000 gives R 0x80, G 0, B 0, A 0x80.
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
    uint8_t* out = &pixels[size_t(y) * width * 4];
    for (int x = 0; x < width; ++x) {
      uint32_t p = row[x];  // cairo's native-endian premultiplied ARGB
      out[x * 4 + 0] = (p >> 16) & 0xff;
      out[x * 4 + 1] = (p >> 8) & 0xff;
      out[x * 4 + 2] = p & 0xff;
      out[x * 4 + 3] = alpha ? (p >> 24) & 0xff : 0xff;
    }
  }
  cairo_surface_destroy(image);
  return std::make_shared<appkit::CGImage>(width, height, std::move(pixels));
}

// pictureQueued is cleared first, so later damage can queue another picture even when this call
// returns early.
void showPicture(WKWebView& view) {
  auto& impl = view.impl();
  impl.pictureQueued = false;
  if (view.isClosed() || !impl.window) return;
  auto picture = pictureOf(impl.window);
  if (!picture) return;
  impl.picture = picture;
  // The view becomes layer-backed on its first picture.
  if (!view.wantsLayer()) view.setWantsLayer(true);
  view.layer()->contents = picture;
}

// Drawing comes in many small damages: one picture per main-queue turn.
gboolean onDamage(GtkWidget*, GdkEvent*, gpointer data) {
  auto* gtkView = static_cast<WebKitWebView*>(data);
  auto view = internal::webViewOf(gtkView);
  // Returns FALSE on every path, so GTK goes on to its other handlers for the damage.
  if (!view || view->impl().pictureQueued) return FALSE;
  view->impl().pictureQueued = true;
  // The view is held weakly, so a view freed before the block runs is skipped.
  std::weak_ptr<WKWebView> weak = view;
  dispatch::Queue::main().async([weak] {
    if (auto self = weak.lock()) showPicture(*self);
  });
  return FALSE;
}

// ---- events

guint gdkModifiers(uint64_t flags) {
  guint state = 0;
  if (flags & appkit::NSEventModifierFlags::shift) state |= GDK_SHIFT_MASK;
  if (flags & appkit::NSEventModifierFlags::control) state |= GDK_CONTROL_MASK;
  // Option becomes Mod1 (Alt) and command becomes Meta.
  if (flags & appkit::NSEventModifierFlags::option) state |= GDK_MOD1_MASK;
  if (flags & appkit::NSEventModifierFlags::command) state |= GDK_META_MASK;
  if (flags & appkit::NSEventModifierFlags::capsLock) state |= GDK_LOCK_MASK;
  return state;
}

// The key of a keyboard key code, or of the characters the event carries.
guint keyvalOf(const appkit::NSEvent& event) {
  // Key codes are checked before characters, so these keys map the same whatever the characters
  // hold; 36 and 76 both give Return.
  switch (event.keyCode()) {
    case 36: case 76: return GDK_KEY_Return;
    case 48: return GDK_KEY_Tab;
    case 51: return GDK_KEY_BackSpace;
    case 53: return GDK_KEY_Escape;
    case 117: return GDK_KEY_Delete;
    case 115: return GDK_KEY_Home;
    case 119: return GDK_KEY_End;
    case 116: return GDK_KEY_Page_Up;
    case 121: return GDK_KEY_Page_Down;
    case 123: return GDK_KEY_Left;
    case 124: return GDK_KEY_Right;
    case 125: return GDK_KEY_Down;
    case 126: return GDK_KEY_Up;
    default: break;
  }
  // Characters without modifiers are preferred, so shift or control don't change the key. The
  // typed characters are used only when those are empty.
  const std::string& text = event.charactersIgnoringModifiers().empty() ? event.characters()
                                                                        : event.charactersIgnoringModifiers();
  auto point = velto::utf8::sequenceAt(text, 0);
  // Text that isn't exactly one UTF-8 code point gives VoidSymbol, and deliverToPage then declines
  // the event.
  if (!point || point->length != text.size()) return GDK_KEY_VoidSymbol;
  char32_t c = point->value;
  switch (c) {
    case '\r': case '\n': case 0x03: return GDK_KEY_Return;
    case '\t': return GDK_KEY_Tab;
    case 0x7f: case 0x08: return GDK_KEY_BackSpace;
    case 0x1b: return GDK_KEY_Escape;
    // Code points from 0xF700 on are the function-key characters that AppKit events carry for
    // arrows and editing keys.
    case 0xF700: return GDK_KEY_Up;
    case 0xF701: return GDK_KEY_Down;
    case 0xF702: return GDK_KEY_Left;
    case 0xF703: return GDK_KEY_Right;
    case 0xF728: return GDK_KEY_Delete;
    case 0xF729: return GDK_KEY_Home;
    case 0xF72B: return GDK_KEY_End;
    case 0xF72C: return GDK_KEY_Page_Up;
    case 0xF72D: return GDK_KEY_Page_Down;
    // Every other code point maps through GDK's Unicode table.
    default: return gdk_unicode_to_keyval(c);
  }
}

GdkDevice* pointerOf(GdkWindow* window) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

GdkDevice* keyboardOf(GdkWindow* window) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  return seat ? gdk_seat_get_keyboard(seat) : nullptr;
}

// Takes ownership: the event is dispatched synchronously, then freed. gdk_event_free also drops
// the window reference and the key string the event holds, which is why the builders ref the
// window and g_strdup the text.
void deliver(GtkWidget* widget, GdkEvent* event) {
  gtk_widget_event(widget, event);
  gdk_event_free(event);
}

// Left gives 1 and right gives 3. For other buttons, AppKit's number 2 stays 2 (GDK's middle)
// because adding one would make it the right button. Any other number adds one, so 3 gives 4.
guint buttonOf(appkit::NSEventType type, long buttonNumber) {
  using T = appkit::NSEventType;
  switch (type) {
    case T::leftMouseDown: case T::leftMouseUp: case T::leftMouseDragged: return 1;
    case T::rightMouseDown: case T::rightMouseUp: case T::rightMouseDragged: return 3;
    default: return buttonNumber == 2 ? 2 : static_cast<guint>(buttonNumber + 1);
  }
}

}  // namespace

namespace internal {

void connectPageSignals(WKWebView& view) {
  WebKitWebView* gtkView = view.impl().view;
  for (const Notice& notice : kNotices)
    g_signal_connect(gtkView, notice.property, G_CALLBACK(onNotify), const_cast<char*>(notice.key));
  g_signal_connect(gtkView, "insecure-content-detected", G_CALLBACK(onInsecureContent), &view.impl());
  // Connected with the GTK view as its object, so the handler is disconnected once that view is
  // finalized.
  g_signal_connect_object(webkit_web_view_get_back_forward_list(gtkView), "changed", G_CALLBACK(onListChanged),
                          gtkView, GConnectFlags(0));
  // The window's signal would outlive nothing: it goes with the window.
  g_signal_connect(view.impl().window ? view.impl().window : GTK_WIDGET(gtkView), "damage-event",
                   G_CALLBACK(onDamage), gtkView);
}

// Clears the latch so the new page starts out secure. Trust and secure content are announced on
// every commit because the certificate can change with the page.
void notePageCommitted(WKWebView& view) {
  bool wasInsecure = view.impl().insecureContent;
  view.impl().insecureContent = false;
  if (wasInsecure) view.didChangeValue("hasOnlySecureContent");
  view.didChangeValue("serverTrust");
  view.didChangeValue("hasOnlySecureContent");
}

// Every property reads the live value through WKWebView's getters; nothing is cached here.
void definePageMethods(runtime::Class& c) {
  using velto::Value;
  c.property("URL", [](const runtime::Object& o) { return Value(viewOf(o).URL()); });
  c.property("title", [](const runtime::Object& o) { return Value(viewOf(o).title()); });
  c.property("isLoading", [](const runtime::Object& o) { return Value(viewOf(o).isLoading()); });
  c.property("estimatedProgress", [](const runtime::Object& o) { return Value(viewOf(o).estimatedProgress()); });
  c.property("canGoBack", [](const runtime::Object& o) { return Value(viewOf(o).canGoBack()); });
  c.property("canGoForward", [](const runtime::Object& o) { return Value(viewOf(o).canGoForward()); });
  c.property("hasOnlySecureContent", [](const runtime::Object& o) { return Value(viewOf(o).hasOnlySecureContent()); });
  // Only the error flags are given; the value is empty when the page has no TLS information.
  c.property("serverTrust", [](const runtime::Object& o) {
    auto trust = viewOf(o).serverTrust();
    return trust ? Value(Value::Object{{"errors", static_cast<int64_t>(trust->errors)}}) : Value();
  });
  c.property("themeColor", [](const runtime::Object& o) {
    auto color = viewOf(o).themeColor();
    if (!color) return Value();
    return Value(Value::Object{{"red", color->red}, {"green", color->green}, {"blue", color->blue}, {"alpha", color->alpha}});
  });
  c.property("cameraCaptureState", [](const runtime::Object& o) { return Value(captureText(viewOf(o).cameraCaptureState())); });
  c.property("microphoneCaptureState",
             [](const runtime::Object& o) { return Value(captureText(viewOf(o).microphoneCaptureState())); });
  c.property("displayCaptureState", [](const runtime::Object& o) { return Value(captureText(viewOf(o).displayCaptureState())); });
  c.property("isPlayingAudio", [](const runtime::Object& o) { return Value(viewOf(o).isPlayingAudio()); });
  c.property("pageZoom", [](const runtime::Object& o) { return Value(viewOf(o).pageZoom()); });
  c.property("magnification", [](const runtime::Object& o) { return Value(viewOf(o).magnification()); });

  // Flipped, so y grows downwards as in GDK.
  c.method(appkit::sel::isFlipped, [](runtime::Object&) { return true; });
  c.method(appkit::sel::acceptsFirstResponder, [](runtime::Object&) { return true; });
  // Grabbing focus alone isn't followed by a focus-in event here, so one is made and sent. The
  // window is referenced because gdk_event_free drops it. A closed view still accepts
  // first-responder status.
  c.method(appkit::sel::becomeFirstResponder, [](runtime::Object& self) {
    WKWebView& view = viewOf(self);
    if (view.isClosed()) return true;
    GtkWidget* widget = GTK_WIDGET(view.impl().view);
    gtk_widget_grab_focus(widget);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window) {
      GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
      focus->focus_change.window = GDK_WINDOW(g_object_ref(window));
      focus->focus_change.send_event = TRUE;
      focus->focus_change.in = TRUE;
      gdk_event_set_device(focus, keyboardOf(window));
      gtk_widget_send_focus_change(widget, focus);
      gdk_event_free(focus);
    }
    return true;
  });
  // Every selector in the list tries the page first. Events that deliverToPage declines, such as
  // unmapped keys or a closed view, go on through forward.
  for (auto selector : {appkit::sel::mouseDown, appkit::sel::mouseUp, appkit::sel::mouseDragged, appkit::sel::mouseMoved,
                        appkit::sel::rightMouseDown, appkit::sel::rightMouseUp, appkit::sel::rightMouseDragged,
                        appkit::sel::otherMouseDown, appkit::sel::otherMouseUp, appkit::sel::otherMouseDragged,
                        appkit::sel::scrollWheel, appkit::sel::keyDown, appkit::sel::keyUp}) {
    c.method(selector, [selector](runtime::Object& self, const appkit::EventRef& e) {
      auto& view = viewOf(self);
      if (!view.deliverToPage(e)) view.forward(selector, e);
    });
  }
}

}  // namespace internal

double WKWebView::estimatedProgress() const {
  // A closed view reports 0.
  return impl_->closed ? 0 : webkit_web_view_get_estimated_load_progress(impl_->view);
}

// True only with no insecure content latched, an https URI (any letter case) and TLS information
// with a certificate. Certificate errors alone don't make it false.
bool WKWebView::hasOnlySecureContent() const {
  if (impl_->closed || impl_->insecureContent) return false;
  const char* uri = webkit_web_view_get_uri(impl_->view);
  if (!uri || g_ascii_strncasecmp(uri, "https:", 6) != 0) return false;
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags errors = G_TLS_CERTIFICATE_NO_FLAGS;
  return webkit_web_view_get_tls_info(impl_->view, &certificate, &errors) && certificate;
}

std::optional<WKServerTrust> WKWebView::serverTrust() const {
  if (impl_->closed) return std::nullopt;
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags errors = G_TLS_CERTIFICATE_NO_FLAGS;
  if (!webkit_web_view_get_tls_info(impl_->view, &certificate, &errors) || !certificate) return std::nullopt;
  WKServerTrust trust;
  trust.errors = errors;
  GByteArray* der = nullptr;
  // g_object_get hands back a reference to the byte array, released once its bytes are copied.
  g_object_get(certificate, "certificate", &der, nullptr);
  if (der) {
    trust.certificateDER.assign(reinterpret_cast<const char*>(der->data), der->len);
    g_byte_array_unref(der);
  }
  trust.chainDER = internal::chainOf(certificate);
  return trust;
}

std::optional<WKColor> WKWebView::themeColor() const {
  if (impl_->closed) return std::nullopt;
  GdkRGBA rgba;
  if (!webkit_web_view_get_theme_color(impl_->view, &rgba)) return std::nullopt;
  // WebKitGTK answers a clear colour when the page names none.
  if (rgba.alpha <= 0) return std::nullopt;
  return WKColor{rgba.red, rgba.green, rgba.blue, rgba.alpha};
}

// Each capture getter answers none once the view is closed; each setter is ignored then.
WKMediaCaptureState WKWebView::cameraCaptureState() const {
  return impl_->closed ? WKMediaCaptureState::none : captureOf(webkit_web_view_get_camera_capture_state(impl_->view));
}
WKMediaCaptureState WKWebView::microphoneCaptureState() const {
  return impl_->closed ? WKMediaCaptureState::none : captureOf(webkit_web_view_get_microphone_capture_state(impl_->view));
}
WKMediaCaptureState WKWebView::displayCaptureState() const {
  return impl_->closed ? WKMediaCaptureState::none : captureOf(webkit_web_view_get_display_capture_state(impl_->view));
}
void WKWebView::setCameraCaptureState(WKMediaCaptureState state) {
  if (!impl_->closed) webkit_web_view_set_camera_capture_state(impl_->view, gtkCapture(state));
}
void WKWebView::setMicrophoneCaptureState(WKMediaCaptureState state) {
  if (!impl_->closed) webkit_web_view_set_microphone_capture_state(impl_->view, gtkCapture(state));
}

bool WKWebView::isPlayingAudio() const { return !impl_->closed && webkit_web_view_is_playing_audio(impl_->view); }
void WKWebView::requestMediaPlaybackState(std::function<void(WKMediaPlaybackState)> completion) {
  // A closed view still answers asynchronously, as suspended, so the completion never runs during
  // this call.
  if (!completion) return;
  if (impl_->closed) {
    dispatch::Queue::main().async([completion] { completion(WKMediaPlaybackState::suspended); });
    return;
  }
  // Asked in a world of its own, so the page's scripts can't change what the elements answer.
  // The page's own frames are looked into too; other sites' frames can't be.
  static const char* const kScript =
      "(() => { let state = 'none'; const docs = [document];"
      " while (docs.length) { const d = docs.pop();"
      "   for (const m of d.querySelectorAll('video, audio')) {"
      "     if (!m.paused && !m.ended) return 'playing';"
      "     if (m.played.length > 0 || m.currentTime > 0) state = 'paused'; }"
      "   for (const f of d.querySelectorAll('iframe, frame')) {"
      "     try { if (f.contentDocument) docs.push(f.contentDocument); } catch (e) {} } }"
      " return state; })()";
  // Sound WebKit plays without a media element (web audio) counts as playing; WebKit's own flag
  // lags behind a media element that was paused, so the elements are asked first.
  std::weak_ptr<WKWebView> weak = std::static_pointer_cast<WKWebView>(shared_from_this());
  evaluateJavaScript(kScript, WKContentWorld::world("VeltoMediaState"),
                     [completion, weak](velto::Value result, std::optional<std::string> error) {
                       // A script error or a non-string result leaves the state at suspended. In
                       // the script, an element counts as paused once it has played anything or
                       // has moved past time 0.
                       WKMediaPlaybackState state = WKMediaPlaybackState::suspended;
                       if (!error && result.isString()) {
                         const std::string& text = result.asString();
                         if (text == "none") state = WKMediaPlaybackState::none;
                         else if (text == "playing") state = WKMediaPlaybackState::playing;
                         else if (text == "paused") state = WKMediaPlaybackState::paused;
                       }
                       auto self = weak.lock();
                       // Only none is raised to playing by WebKit's flag; the flag isn't read if
                       // the view is gone by then.
                       if (state == WKMediaPlaybackState::none && self && self->isPlayingAudio())
                         state = WKMediaPlaybackState::playing;
                       completion(state);
                     });
}

bool WKWebView::isPageMuted() const { return !impl_->closed && webkit_web_view_get_is_muted(impl_->view); }

// A closed view reports a zoom of 1.
double WKWebView::pageZoom() const { return impl_->closed ? 1 : webkit_web_view_get_zoom_level(impl_->view); }
void WKWebView::setPageZoom(double zoom) {
  // NaN, infinite, zero and negative zooms are ignored.
  if (impl_->closed || !std::isfinite(zoom) || zoom <= 0) return;
  webkit_web_view_set_zoom_level(impl_->view, zoom);
}

void WKWebView::reloadFromOrigin() {
  if (!impl_->closed) webkit_web_view_reload_bypass_cache(impl_->view);
}

namespace {
// Missing strings become empty ones, in the order URI, title, original URI.
WKBackForwardListItem itemOf(WebKitBackForwardListItem* item) {
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  return {text(webkit_back_forward_list_item_get_uri(item)), text(webkit_back_forward_list_item_get_title(item)),
          text(webkit_back_forward_list_item_get_original_uri(item))};
}
}  // namespace

WKBackForwardList WKWebView::backForwardList() const {
  WKBackForwardList out;
  if (impl_->closed) return out;
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(impl_->view);
  GList* back = webkit_back_forward_list_get_back_list(list);
  // Each item is inserted at the front, so backList holds the reverse of GTK's order. The forward
  // list keeps GTK's order. g_list_free frees only the list cells, not the items.
  for (GList* item = back; item; item = item->next)
    out.backList.insert(out.backList.begin(), itemOf(static_cast<WebKitBackForwardListItem*>(item->data)));
  g_list_free(back);
  if (WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(list)) out.currentItem = itemOf(current);
  GList* forward = webkit_back_forward_list_get_forward_list(list);
  for (GList* item = forward; item; item = item->next)
    out.forwardList.push_back(itemOf(static_cast<WebKitBackForwardListItem*>(item->data)));
  g_list_free(forward);
  return out;
}

bool WKWebView::goToBackForwardListItem(int offset) {
  // The offset is relative to the current item: -1 is the previous page and 1 the next. 0 is
  // refused because it would name the current item.
  if (impl_->closed || offset == 0) return false;
  WebKitBackForwardListItem* item =
      webkit_back_forward_list_get_nth_item(webkit_web_view_get_back_forward_list(impl_->view), offset);
  if (!item) return false;
  webkit_web_view_go_to_back_forward_list_item(impl_->view, item);
  return true;
}

void WKWebView::callAsyncJavaScript(const std::string& body, const velto::Value::Object& arguments,
                                    const ContentWorldRef& world,
                                    std::function<void(velto::Value, std::optional<std::string>)> completion) {
  // Failures are posted to the main queue, so the completion never runs during this call.
  auto fail = [&completion](std::string why) {
    if (completion) dispatch::Queue::main().async([completion, why] { completion(velto::Value(), why); });
  };
  if (impl_->closed) return fail("the web view is closed");
  // Each argument crosses as JSON text and is read back in the page, so any JSON value arrives
  // whole; its name becomes a parameter, so it must be a plain identifier.
  std::string prologue;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [name, value] : arguments) {
    // A name must be non-empty, must not start with a digit, and may hold only letters, digits, _
    // and $. For example, "a-b" or "1x" fail and end the call after the builder is cleared.
    bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
    for (unsigned char ch : name) plain = plain && (std::isalnum(ch) || ch == '_' || ch == '$');
    if (!plain) {
      g_variant_builder_clear(&builder);
      return fail("an argument's name isn't an identifier: " + name);
    }
    // For example, {"n": 3} passes n as the text "3"; the prologue line "n = JSON.parse(n);" turns
    // it back into the number 3 before the body runs.
    g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_string(velto::JSONText(value).c_str()));
    prologue += name + " = JSON.parse(" + name + ");\n";
  }
  std::string wrapped = prologue + body;
  // A null world name runs the script in the page's own world.
  const char* worldName = world && !world->isPage() ? world->name().c_str() : nullptr;
  // g_variant_builder_end consumes the builder. The completion moves into a heap ScriptCompletion
  // that the shared scriptDone callback receives.
  webkit_web_view_call_async_javascript_function(
      impl_->view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), g_variant_builder_end(&builder), worldName,
      nullptr, nullptr,
      internal::scriptDone<webkit_web_view_call_async_javascript_function_finish>,
      new internal::ScriptCompletion(std::move(completion)));
}

// The last picture made from damage or by takeSnapshot; null until one has been made.
std::shared_ptr<appkit::CGImage> WKWebView::snapshot() const { return impl_->picture; }

void WKWebView::takeSnapshot(std::function<void(std::shared_ptr<appkit::CGImage>)> completion) {
  std::weak_ptr<WKWebView> weak = std::static_pointer_cast<WKWebView>(shared_from_this());
  // A fresh picture is taken on the main queue. The completion gets null if the view has been
  // freed or closed by then.
  dispatch::Queue::main().async([weak, completion] {
    auto self = weak.lock();
    if (self && !self->isClosed()) showPicture(*self);
    if (completion) completion(self && !self->isClosed() ? self->impl_->picture : nullptr);
  });
}

bool WKWebView::deliverToPage(const appkit::EventRef& event) {
  // False also comes from an unrealized widget with no GDK window, an unmapped key or an unhandled
  // event type. The caller then forwards the event.
  if (impl_->closed || !impl_->view || !event) return false;
  GtkWidget* widget = GTK_WIDGET(impl_->view);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return false;
  using T = appkit::NSEventType;
  T type = event->type();
  guint state = gdkModifiers(event->modifierFlags());
  if (type == T::keyDown || type == T::keyUp) {
    guint keyval = keyvalOf(*event);
    if (keyval == GDK_KEY_VoidSymbol) return false;
    GdkEvent* key = gdk_event_new(type == T::keyDown ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    key->key.window = GDK_WINDOW(g_object_ref(window));
    key->key.send_event = TRUE;
    key->key.time = GDK_CURRENT_TIME;
    key->key.state = state;
    key->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // The hardware keycode and group come from the keymap's first entry. If none is found they
    // stay zero, and g_free accepts the null list.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(window)), keyval, &keys,
                                          &count) &&
        count > 0) {
      key->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      key->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    gunichar unicode = gdk_keyval_to_unicode(keyval);
    // Eight zeroed bytes hold any UTF-8 sequence and keep the terminator. A keyval with no
    // character gets an empty string.
    char text[8] = {0};
    if (unicode) g_unichar_to_utf8(unicode, text);
    key->key.string = g_strdup(text);
    key->key.length = static_cast<gint>(strlen(text));
    gdk_event_set_device(key, keyboardOf(window));
    deliver(widget, key);
    return true;
  }
  appkit::NSPoint p = convertPointFromView(event->locationInWindow(), nullptr);
  // Points from an unflipped view are flipped into GDK's top-down coordinates.
  if (!isFlipped()) p.y = bounds().size.height - p.y;
  if (type == T::scrollWheel) {
    GdkEvent* scroll = gdk_event_new(GDK_SCROLL);
    scroll->scroll.window = GDK_WINDOW(g_object_ref(window));
    scroll->scroll.send_event = TRUE;
    scroll->scroll.time = GDK_CURRENT_TIME;
    scroll->scroll.x = p.x;
    scroll->scroll.y = p.y;
    scroll->scroll.state = state;
    scroll->scroll.direction = GDK_SCROLL_SMOOTH;
    // AppKit's deltas move the content (positive: towards the top); GDK's move the view, in
    // lines WebKit turns into 40 pixels each.
    double step = event->hasPreciseScrollingDeltas() ? 40.0 : 1.0;
    scroll->scroll.delta_x = -event->scrollingDeltaX() / step;
    scroll->scroll.delta_y = -event->scrollingDeltaY() / step;
    gdk_event_set_device(scroll, pointerOf(window));
    deliver(widget, scroll);
    return true;
  }
  GdkEventType gdkType;
  switch (type) {
    case T::leftMouseDown: case T::rightMouseDown: case T::otherMouseDown: gdkType = GDK_BUTTON_PRESS; break;
    case T::leftMouseUp: case T::rightMouseUp: case T::otherMouseUp: gdkType = GDK_BUTTON_RELEASE; break;
    case T::mouseMoved: case T::leftMouseDragged: case T::rightMouseDragged: case T::otherMouseDragged:
      gdkType = GDK_MOTION_NOTIFY;
      break;
    default: return false;
  }
  // Motion carries the buttons held as state masks, as GDK motion events do.
  auto moveTo = [&](guint held) {
    GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
    motion->motion.window = GDK_WINDOW(g_object_ref(window));
    motion->motion.send_event = TRUE;
    motion->motion.time = GDK_CURRENT_TIME;
    motion->motion.x = motion->motion.x_root = p.x;
    motion->motion.y = motion->motion.y_root = p.y;
    motion->motion.state = held;
    gdk_event_set_device(motion, pointerOf(window));
    deliver(widget, motion);
  };
  if (gdkType == GDK_MOTION_NOTIFY) {
    guint held = state;
    // Only left and right drags add a button mask; other drags carry just the modifiers.
    if (type == T::leftMouseDragged) held |= GDK_BUTTON1_MASK;
    if (type == T::rightMouseDragged) held |= GDK_BUTTON3_MASK;
    moveTo(held);
    return true;
  }
  // A press first moves the pointer there, as a real pointer would have.
  if (gdkType == GDK_BUTTON_PRESS) moveTo(state);
  GdkEvent* button = gdk_event_new(gdkType);
  button->button.window = GDK_WINDOW(g_object_ref(window));
  button->button.send_event = TRUE;
  button->button.time = GDK_CURRENT_TIME;
  button->button.x = button->button.x_root = p.x;
  button->button.y = button->button.y_root = p.y;
  button->button.state = state;
  // Releases carry the same button number as presses, so the page can pair them.
  button->button.button = buttonOf(type, event->buttonNumber());
  gdk_event_set_device(button, pointerOf(window));
  deliver(widget, button);
  return true;
}

}  // namespace webkit
