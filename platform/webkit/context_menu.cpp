// A right-click's menu: WebKitGTK's "context-menu" signal becomes the UI delegate's menu request.
// WebKitGTK's own menu is never shown (its items' actions only work from its own menu), so the
// proposed menu carries the items this side can carry out itself: copy and paste as editing
// commands, and saving a link, image or media file as a download of its URL (it reaches the
// navigation delegate as any page download does). The web view also answers the standard editing
// actions ("copy:", "paste:" ...) that menu items send up the responder chain.
#include <memory>

#include "platform/appkit/application.h"
#include "platform/appkit/menu.h"
#include "platform/webkit/gtk_internal.h"
#include "platform/webkit/ui_delegate.h"

namespace webkit {

// The class is built once, on first call, with a single "activate:" method that casts the receiver
// to PageItemAction and runs its closure; an action whose closure is empty does nothing when
// chosen.
runtime::Class& PageItemAction::runtimeClass() {
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("WKPageMenuItemAction", &runtime::Object::rootClass());
    c.method(runtime::Selector<void(const runtime::Id&)>{"activate:"}, [](runtime::Object& o, const runtime::Id&) {
      auto& action = static_cast<PageItemAction&>(o);
      if (action.run) action.run();
    });
    return c;
  }();
  return cls;
}

PageItemAction::PageItemAction(std::function<void()> run) : runtime::Object(runtimeClass()), run(std::move(run)) {}

appkit::MenuItemRef PageItemAction::item(const std::string& title, bool enabled, std::function<void()> run) {
  // A disabled item gets an empty action selector, so choosing it sends nothing even though the
  // target is still set.
  auto item = appkit::NSMenuItem::make(title, enabled ? "activate:" : "", "");
  auto action = std::make_shared<PageItemAction>(std::move(run));
  item->setTarget(action);
  item->representedObject = action;
  item->enabled = enabled;
  return item;
}

namespace {

// Items made here are always enabled and carry WebKit's identifier, so a delegate can find or drop
// the proposed items by identifier rather than by title.
appkit::MenuItemRef pageItem(const char* identifier, const char* title, std::function<void()> run) {
  auto item = PageItemAction::item(title, true, std::move(run));
  item->identifier = identifier;
  return item;
}

// Runs on the web view while it is open.
std::function<void()> onView(const std::weak_ptr<WKWebView>& weak, std::function<void(WebKitWebView*)> run) {
  // The view is looked up when the item is chosen, not when the menu is built, so a view closed or
  // destroyed in between turns the item into a no-op.
  return [weak, run] {
    auto view = weak.lock();
    if (view && !view->isClosed() && view->impl().view) run(view->impl().view);
  };
}

std::function<void()> download(const std::weak_ptr<WKWebView>& weak, std::string url) {
  return onView(weak, [url](WebKitWebView* view) {
    WebKitDownload* started = webkit_web_view_download_uri(view, url.c_str());
    if (started) g_object_unref(started);  // the context's "download-started" announces it
  });
}

// The command constants are string literals, so keeping the bare pointer in the closure stays
// valid for as long as the closure lives.
std::function<void()> editing(const std::weak_ptr<WKWebView>& weak, const char* command) {
  return onView(weak, [command](WebKitWebView* view) { webkit_web_view_execute_editing_command(view, command); });
}

// Both null and empty text become none, so an empty link label leaves linkLabel unset rather than
// holding "".
std::optional<std::string> text(const char* value) {
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// Shared by the signal handler and the asynchronous can-execute replies; pending counts the
// replies still owed, and the delegate is asked when it falls to zero.
struct MenuRequest {
  std::weak_ptr<WKWebView> view;
  appkit::MenuRef proposed;
  WKContextMenuElementInfo element;
  int pending = 0;
};

// This re-checks the delegate and the view because, for editable elements, it runs after
// asynchronous replies and the view may have closed meanwhile. The delegate's answer is popped up
// only if it has items and the view is still open.
void ask(const std::shared_ptr<MenuRequest>& request) {
  auto view = request->view.lock();
  std::shared_ptr<WKUIDelegate> delegate = view ? view->uiDelegate() : nullptr;
  if (!delegate || view->isClosed()) return;
  std::weak_ptr<WKWebView> weak = view;
  delegate->getContextMenu(*view, request->proposed, request->element, [weak](appkit::MenuRef menu) {
    auto view = weak.lock();
    if (!view || view->isClosed() || !menu || menu->numberOfItems() == 0) return;
    appkit::NSMenu::popUpContextMenu(menu, appkit::NSApplication::shared().currentEvent(), view);
  });
}

// One per asynchronous query: answer points at canUndo or canRedo inside the request, which the
// shared pointer keeps alive until the reply arrives.
struct CanExecute {
  std::shared_ptr<MenuRequest> request;
  bool* answer;
};

void canExecuteDone(GObject* source, GAsyncResult* result, gpointer data) {
  // This takes ownership of the allocation made in onContextMenu, so it is freed however the
  // function returns.
  std::unique_ptr<CanExecute> call(static_cast<CanExecute*>(data));
  *call->answer = webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  // With pending at 2, the first reply brings it to 1 and the second to 0, so ask runs exactly
  // once, after both answers are in.
  if (--call->request->pending == 0) ask(call->request);
}

gboolean onContextMenu(WebKitWebView* gtkView, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  std::shared_ptr<WKWebView> view = internal::webViewOf(gtkView);
  // Without a view or a delegate, the handler returns FALSE and leaves the signal unhandled.
  if (!view || !view->uiDelegate()) return FALSE;
  auto request = std::make_shared<MenuRequest>();
  request->view = view;
  WKContextMenuElementInfo& element = request->element;
  // The context is a bit mask. A linked image sets both the link and image bits, so both URLs get
  // filled in.
  guint context = webkit_hit_test_result_get_context(hit);
  if (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK) {
    element.absoluteLinkURL = text(webkit_hit_test_result_get_link_uri(hit));
    element.linkLabel = text(webkit_hit_test_result_get_link_label(hit));
  }
  if (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_IMAGE) element.absoluteImageURL = text(webkit_hit_test_result_get_image_uri(hit));
  if (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_MEDIA) {
    element.absoluteMediaURL = text(webkit_hit_test_result_get_media_uri(hit));
    // Media starts as video (2); the pass over the items below lowers it to audio (1) when audio
    // actions appear.
    element.elementType = 2;
  }
  element.isContentEditable = context & WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE;

  std::weak_ptr<WKWebView> weak = view;
  request->proposed = appkit::NSMenu::make();
  GList* items = webkit_context_menu_get_items(menu);
  // This first pass only settles the element type, from the audio actions WebKit chose to offer.
  for (GList* at = items; at; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        element.elementType = 1;  // WebKit tells audio apart only by its items
        break;
      default: break;
    }
  }
  // This maps WebKit's stock actions to items, in WebKit's order. A download item is added only
  // when the hit test gave its URL.
  for (GList* at = items; at; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        request->proposed->addItem(pageItem(menu_item::kCopy, "Copy", editing(weak, WEBKIT_EDITING_COMMAND_COPY)));
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        request->proposed->addItem(pageItem(menu_item::kPaste, "Paste", editing(weak, WEBKIT_EDITING_COMMAND_PASTE)));
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        if (element.absoluteLinkURL)
          request->proposed->addItem(pageItem(menu_item::kDownloadLinkedFile, "Download Linked File",
                                              download(weak, *element.absoluteLinkURL)));
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        if (element.absoluteImageURL)
          request->proposed->addItem(
              pageItem(menu_item::kDownloadImage, "Download Image", download(weak, *element.absoluteImageURL)));
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
      // Audio and video share the one "Download Media" item.
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        if (element.absoluteMediaURL)
          request->proposed->addItem(
              pageItem(menu_item::kDownloadMedia, "Download Media", download(weak, *element.absoluteMediaURL)));
        break;
      default: break;  // nothing this side can run
    }
  }
  // Returning TRUE claims the signal, so WebKitGTK does not show its own menu.
  if (!element.isContentEditable) {
    ask(request);
    return TRUE;
  }
  // The count is set before either query starts, because each reply decrements it and the delegate
  // must be asked only once both have answered.
  request->pending = 2;
  webkit_web_view_can_execute_editing_command(gtkView, WEBKIT_EDITING_COMMAND_UNDO, nullptr, canExecuteDone,
                                              new CanExecute{request, &request->element.canUndo});
  webkit_web_view_can_execute_editing_command(gtkView, WEBKIT_EDITING_COMMAND_REDO, nullptr, canExecuteDone,
                                              new CanExecute{request, &request->element.canRedo});
  return TRUE;
}

}  // namespace

namespace internal {

// No user data is passed; the handler finds the WKWebView from the WebKitWebView itself.
void connectContextMenu(WebKitWebView* view) { g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr); }

// This adds one method per selector to `c`, each running its WebKit editing command on the open
// view; the sender argument is ignored. The static_cast assumes instances of `c` are WKWebViews.
void defineEditingMethods(runtime::Class& c) {
  static const std::pair<const char*, const char*> kCommands[] = {
      {"copy:", WEBKIT_EDITING_COMMAND_COPY},
      {"cut:", WEBKIT_EDITING_COMMAND_CUT},
      {"paste:", WEBKIT_EDITING_COMMAND_PASTE},
      {"pasteAsPlainText:", WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT},
      {"selectAll:", WEBKIT_EDITING_COMMAND_SELECT_ALL},
      {"undo:", WEBKIT_EDITING_COMMAND_UNDO},
      {"redo:", WEBKIT_EDITING_COMMAND_REDO},
  };
  for (const auto& [selector, command] : kCommands) {
    // This copies the command per iteration so that each method's closure captures its own
    // command.
    const char* name = command;
    c.method(runtime::Selector<void(const runtime::Id&)>{selector}, [name](runtime::Object& o, const runtime::Id&) {
      auto& view = static_cast<WKWebView&>(o);
      if (!view.isClosed() && view.impl().view) webkit_web_view_execute_editing_command(view.impl().view, name);
    });
  }
}

}  // namespace internal

}  // namespace webkit
