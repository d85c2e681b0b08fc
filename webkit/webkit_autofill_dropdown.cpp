// The suggestion panel: placement on the screen, the rows' views, selection and the parent
// window's notifications that dismiss it.
#include "webkit/webkit_autofill_dropdown.h"

#include <algorithm>

#include "platform/appkit/notification_names.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/visual_effect_view.h"
#include "platform/foundation/notification_center.h"

using appkit::NSRect;

namespace {

// Enabled rows are 36 points high and notice rows 62. panelHeight, the content total in show and
// the layout in build all use this, so their heights agree.
double rowHeight(const WebKitAutofillDropdown::Row& row) {
  return row.enabled ? WebKitAutofillDropdown::kEnabledHeight : WebKitAutofillDropdown::kNoticeHeight;
}

}  // namespace

// ---- row views

namespace {

// These selectors are registered on the row class below, so an accessibility client can send them
// by name.
const runtime::Selector<std::string()> kAccessibilityLabel{"accessibilityLabel"};
const runtime::Selector<bool()> kAccessibilityPerformPress{"accessibilityPerformPress"};

// The runtime hands each method the receiving object. The cast relies on these methods being
// registered only on the RowView class.
WebKitAutofillDropdown::RowView& rowOf(runtime::Object& self) {
  return static_cast<WebKitAutofillDropdown::RowView&>(self);
}

}  // namespace

runtime::Class& WebKitAutofillDropdown::RowView::runtimeClass() {
  // The class is defined once, on the first call, by this static initializer.
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("WebKitAutofillRowView", &appkit::NSView::runtimeClass());
    // Flipped, so y grows down from the row's top, matching build's top-down frames.
    c.method(appkit::sel::isFlipped, [](runtime::Object&) { return true; });
    // The panel's window never becomes key. Accepting the first mouse lets one click on an enabled
    // row act at once. A notice row refuses it.
    c.method(appkit::sel::acceptsFirstMouse, [](runtime::Object& self, const appkit::EventRef&) {
      return rowOf(self).enabled;
    });
    c.method(appkit::sel::updateTrackingAreas, [](runtime::Object& self) {
      RowView& row = rowOf(self);
      // Old areas are dropped on every call so a changed bounds leaves no stale area. A notice row
      // ends with none, so it never hovers.
      for (const auto& area : row.trackingAreas()) row.removeTrackingArea(area);
      if (!row.enabled) return;
      namespace o = appkit::NSTrackingAreaOptions;
      row.addTrackingArea(std::make_shared<appkit::NSTrackingArea>(
          row.bounds(), o::mouseEnteredAndExited | o::mouseMoved | o::activeAlways | o::inVisibleRect,
          row.shared_from_this()));
    });
    c.method(appkit::sel::mouseEntered, [](runtime::Object& self, const appkit::EventRef&) {
      if (rowOf(self).onHover) rowOf(self).onHover();
    });
    c.method(appkit::sel::mouseExited, [](runtime::Object&, const appkit::EventRef&) {});
    c.method(appkit::sel::mouseMoved, [](runtime::Object& self, const appkit::EventRef&) {
      // Moving re-selects a row the pointer rests on after move() took the highlight elsewhere.
      // Skipping a highlighted row avoids a select and onSelect on every motion.
      if (!rowOf(self).highlighted && rowOf(self).onHover) rowOf(self).onHover();
    });
    // The press does nothing; picking waits for the release in mouseUp.
    c.method(appkit::sel::mouseDown, [](runtime::Object&, const appkit::EventRef&) {});
    c.method(appkit::sel::mouseUp, [](runtime::Object& self, const appkit::EventRef& event) {
      RowView& row = rowOf(self);
      // A press on one row released on another picks nothing.
      appkit::NSPoint inRow = row.convertPointFromView(event->locationInWindow(), nullptr);
      // The point was converted into the row's own coordinates, so the test uses a rectangle at
      // the origin with the row's size.
      NSRect bounds = NSRect::make(0, 0, row.bounds().width(), row.bounds().height());
      if (bounds.contains(inRow) && row.onClick) row.onClick();
    });
    c.method(appkit::sel::isAccessibilityElement, [](runtime::Object&) { return true; });
    c.method(appkit::sel::accessibilityRole, [](runtime::Object& self) { return rowOf(self).accessibilityRole; });
    c.method(kAccessibilityLabel, [](runtime::Object& self) { return rowOf(self).accessibilityLabel; });
    c.method(kAccessibilityPerformPress, [](runtime::Object& self) { return rowOf(self).accessibilityPerformPress(); });
    return c;
  }();
  return cls;
}

// A notice row's title also goes into notice, drawn as wrapped text, and its plain title is
// hidden. Enabled titles are 13 points, notice titles 12.
WebKitAutofillDropdown::RowView::RowView(const Row& row)
    : appkit::NSView(runtimeClass()), symbol(row.symbol), enabled(row.enabled), muted(row.muted) {
  if (!row.enabled) notice = row.title;
  title = row.title;
  titleFontSize = row.enabled ? 13 : 12;
  titleHidden = !row.enabled;
  detail = row.detail;
  detailHidden = row.detail.empty();
  accessibilityRole = row.enabled ? "AXMenuItem" : "AXStaticText";
  // A spoken label wins. Otherwise the label is the title, plus ", " and the detail when there is
  // one, e.g. "k, work".
  if (row.spokenLabel) accessibilityLabel = *row.spokenLabel;
  else accessibilityLabel = row.detail.empty() ? row.title : row.title + ", " + row.detail;
  // This sets the unhighlighted colours, since highlighted starts false.
  paint();
}

// Only select() changes highlighted and then calls this. A highlighted row uses the alternate
// selected colour on all three parts. Otherwise a notice or muted row's title turns secondary.
void WebKitAutofillDropdown::RowView::paint() {
  if (highlighted) {
    titleColor = "alternateSelectedControlTextColor";
    detailColor = "alternateSelectedControlTextColor@0.8";
    iconColor = "alternateSelectedControlTextColor";
  } else {
    titleColor = !enabled || muted ? "secondaryLabelColor" : "labelColor";
    detailColor = "secondaryLabelColor";
    iconColor = "secondaryLabelColor";
  }
}

// A notice row reports the press as not handled. An enabled row reports it handled even when no
// onClick is set.
bool WebKitAutofillDropdown::RowView::accessibilityPerformPress() {
  if (!enabled) return false;
  if (onClick) onClick();
  return true;
}

runtime::Class& WebKitAutofillDropdown::List::runtimeClass() {
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("WebKitAutofillList", &appkit::NSView::runtimeClass());
    c.method(appkit::sel::isFlipped, [](runtime::Object&) { return true; });
    return c;
  }();
  return cls;
}

WebKitAutofillDropdown::List::List() : appkit::NSView(runtimeClass()) {}

// ---- the panel

WebKitAutofillDropdown::WebKitAutofillDropdown() : alive_(std::make_shared<WebKitAutofillDropdown*>(this)) {}

// alive_ is cleared first, so any row closure or observer still holding it finds null and returns.
// Then the observers are removed and the panel is detached and hidden.
WebKitAutofillDropdown::~WebKitAutofillDropdown() {
  *alive_ = nullptr;
  unwatch();
  if (panel) {
    if (auto owner = panel->parentWindow()) owner->removeChildWindow(panel);
    panel->orderOut(nullptr);
  }
}

// This returns a copy of the row. An index past rows, which select() does not allow, yields
// nothing.
std::optional<WebKitAutofillDropdown::Row> WebKitAutofillDropdown::selectedRow() const {
  if (selected && *selected < rows.size()) return rows[*selected];
  return std::nullopt;
}

double WebKitAutofillDropdown::panelHeight(const std::vector<Row>& list) {
  // The 10 points are the 5-point margins above and below the scroll view (see build). Eight
  // enabled rows give 6×36+10 = 226; one notice row gives 62+10 = 72.
  double height = 10;
  for (size_t i = 0; i < list.size() && i < kVisibleRows; ++i) height += rowHeight(list[i]);
  return height;
}

// The screen is chosen by the rectangle's middle point: a field at (100,400) sized 100×20 is
// looked up at (150,410).
NSRect WebKitAutofillDropdown::screen(NSRect showing, const appkit::WindowRef& window) {
  appkit::NSPoint middle{showing.midX(), showing.midY()};
  for (const auto& screen : appkit::NSScreen::screens())
    if (screen->frame().contains(middle)) return screen->visibleFrame();
  if (window)
    if (auto screen = window->screen()) return screen->visibleFrame();
  if (auto screen = appkit::NSScreen::mainScreen()) return screen->visibleFrame();
  // A huge rectangle makes placement effectively unclamped when no screen is known.
  return NSRect::make(-100000, -100000, 200000, 200000);
}

NSRect WebKitAutofillDropdown::placement(NSRect field, double height, NSRect area) {
  // Width follows the field within 240 to 420 points: a 100-wide field gets 240, a 600-wide one
  // 420.
  double width = std::clamp(field.width(), 240.0, 420.0);
  // Coordinates grow upward, so this is the panel's bottom when it hangs 2 points under the field:
  // 400−2−82 = 316.
  double y = field.minY() - 2 - height;
  // The panel goes above only when below overflows and above fits. A field at y 50 gives −34
  // below, so it moves to 72 since 72+82 ≤ 800. If neither fits, it stays below.
  if (y < area.minY() && field.maxY() + 2 + height <= area.maxY()) y = field.maxY() + 2;
  // Right overflow shifts left, and the left edge wins afterwards: a 300-wide panel at x 900 in a
  // 1000-wide area lands at 700.
  double x = std::max(std::min(field.minX(), area.maxX() - width), area.minX());
  return NSRect::make(x, y, width, height);
}

void WebKitAutofillDropdown::makePanel() {
  // Non-activating, borderless, never key unless asked: the page keeps the focus and the caret.
  static runtime::Class& panelClass = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("WebKitAutofillPanel", &appkit::NSWindow::runtimeClass());
    c.method(appkit::sel::accessibilityRole, [](runtime::Object&) { return std::string("AXMenu"); });
    return c;
  }();
  // The frame is empty until show sets it.
  panel = appkit::NSWindow::make(NSRect{}, appkit::NSWindowStyleMask::nonactivatingPanel, panelClass);
  panel->hasShadow = true;
  panel->setOpaque(false);
  // Closing must not release the window, because the same panel is reused across every show and
  // hide.
  panel->isReleasedWhenClosed = false;
  panel->identifier = "webkit-autofill-panel";
  auto effect = appkit::NSVisualEffectView::make();
  effect->material = 5;  // the menu's
  effect->blendingMode = 0;
  effect->state = 1;
  panel->setContentView(effect);
  // The scroll and list frames stay empty until build sizes them.
  scroll = appkit::NSScrollView::make(NSRect{});
  scroll->hasVerticalScroller = true;
  list = std::make_shared<List>();
  scroll->setDocumentView(list);
  effect->addSubview(scroll);
}

void WebKitAutofillDropdown::show(const std::vector<Row>& newRows, NSRect field, const appkit::WindowRef& window) {
  // The selection is captured before rows is replaced. It survives only if an equal row exists,
  // and the defaulted == compares every field, so a changed detail drops it.
  std::optional<Row> remembered = selectedRow();
  rows = newRows;
  if (!panel) makePanel();
  // content counts every row, while height counts only the first six, so longer lists scroll.
  double content = 0;
  for (const Row& row : rows) content += rowHeight(row);
  double height = panelHeight(rows);
  NSRect frame = placement(field, height, screen(field, window));
  panel->setFrame(frame, false);
  build(frame.width(), height, content);
  std::optional<size_t> keep;
  if (remembered) {
    auto found = std::find(rows.begin(), rows.end(), *remembered);
    if (found != rows.end()) keep = static_cast<size_t>(found - rows.begin());
  }
  // notify is false, so show never calls onSelect.
  select(keep, false);
  // Without a window the panel is laid out but neither attached, watched nor ordered front.
  if (!window) return;
  // The observers are rebuilt only for a new parent, so a repeated show does not stack them.
  if (parent.lock() != window) watch(window);
  // The panel is moved from any previous parent before it is attached above the new one.
  if (panel->parentWindow() != window) {
    if (auto old = panel->parentWindow()) old->removeChildWindow(panel);
    window->addChildWindow(panel, appkit::NSWindowOrderingMode::above);
  }
  panel->orderFront(nullptr);
}

void WebKitAutofillDropdown::build(double width, double height, double content) {
  // Row views from the last build are removed before new ones are made.
  for (const auto& view : views) view->removeFromSuperview();
  views.clear();
  contentHeight = content;
  // The scroll view sits 5 points down and is 10 points shorter, leaving the margins panelHeight
  // adds. It never gets a negative height.
  scroll->setFrame(NSRect::make(0, 5, width, std::max(0.0, height - 10)));
  list->setFrame(NSRect::make(0, 0, width, content));
  double y = 0;
  // The closures hold a weak alive_ and the index, not this, so they do nothing once the dropdown
  // is destroyed.
  std::weak_ptr<WebKitAutofillDropdown*> alive = alive_;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto view = std::make_shared<RowView>(rows[i]);
    double h = rowHeight(rows[i]);
    view->setFrame(NSRect::make(5, y, width - 10, h));
    y += h;
    if (rows[i].enabled) {
      view->onHover = [alive, i] {
        if (auto self = alive.lock(); self && *self) (*self)->select(i, true);
      };
      view->onClick = [alive, i] {
        auto self = alive.lock();
        if (!self || !*self) return;
        WebKitAutofillDropdown& panel = **self;
        // The index is checked again because rows may have been replaced since the closure was
        // built.
        if (i < panel.rows.size() && panel.onPick) panel.onPick(panel.rows[i]);
      };
    }
    list->addSubview(view);
    // The tracking area is set after the view has its frame and superview, so it covers the
    // current bounds.
    view->updateTrackingAreas();
    views.push_back(std::move(view));
  }
  // Every rebuild starts scrolled to the top.
  scrollTo(0);
}

void WebKitAutofillDropdown::scrollTo(double offset) {
  scrollOffset = offset;
  // The list's top `offset` points are scrolled past: its visible part starts there, whichever
  // way the clip view counts.
  auto clip = scroll->contentView();
  // The two ends of the visible span are converted and the smaller y is taken, so the same point
  // results whether the clip view is flipped or not.
  double visible = clip->bounds().height();
  appkit::NSPoint top = list->convertPointToView({0, offset}, clip.get());
  appkit::NSPoint bottom = list->convertPointToView({0, offset + visible}, clip.get());
  scroll->scrollToPoint({0, std::min(top.y, bottom.y)});
}

void WebKitAutofillDropdown::select(std::optional<size_t> index, bool notify) {
  // An index past the rows or on a notice row becomes no selection.
  if (index && (*index >= rows.size() || !rows[*index].enabled)) index.reset();
  selected = index;
  for (size_t i = 0; i < views.size(); ++i) {
    bool on = index && *index == i;
    // Only rows whose highlight changes are repainted.
    if (views[i]->highlighted != on) {
      views[i]->highlighted = on;
      views[i]->paint();
    }
  }
  if (index && *index < views.size()) {
    // Scrolls the selected row into the list's visible part.
    double visible = panel ? panel->frame().height() - 10 : 0;
    NSRect f = views[*index]->frame();
    if (f.minY() < scrollOffset) scrollTo(f.minY());
    else if (f.maxY() > scrollOffset + visible) scrollTo(f.maxY() - visible);
  }
  if (notify && onSelect) onSelect();
}

void WebKitAutofillDropdown::move(int step) {
  // Positions are kept in the list of enabled indices, so notice rows are passed over.
  std::vector<size_t> enabled;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].enabled) enabled.push_back(i);
  if (enabled.empty()) return;
  auto at = selected ? std::find(enabled.begin(), enabled.end(), *selected) : enabled.end();
  size_t position;
  if (at == enabled.end()) {
    // With no selection, a forward step starts at the first enabled row and a zero or backward
    // step at the last.
    position = step <= 0 ? enabled.size() - 1 : 0;
  } else {
    long n = static_cast<long>(enabled.size());
    // In C++ % keeps the sign of a negative sum, so it is shifted into range. For enabled {0,2} at
    // position 0, a step of −1 gives −1, which becomes 1, i.e. row 2.
    long next = (static_cast<long>(at - enabled.begin()) + step) % n;
    position = static_cast<size_t>(next < 0 ? next + n : next);
  }
  select(enabled[position], true);
}

void WebKitAutofillDropdown::watch(const appkit::WindowRef& window) {
  // Only one parent window is observed at a time.
  unwatch();
  parent = window;
  std::weak_ptr<WebKitAutofillDropdown*> alive = alive_;
  auto dismiss = [alive](const foundation::Notification&) {
    auto self = alive.lock();
    if (!self || !*self) return;
    WebKitAutofillDropdown& dropdown = **self;
    // A hidden panel ignores notifications, so a second one after dismissal calls nothing.
    if (!dropdown.isShown()) return;
    dropdown.selected.reset();
    // Unwatching here means the same window's later notifications are no longer delivered.
    dropdown.unwatch();
    if (auto owner = dropdown.panel->parentWindow()) owner->removeChildWindow(dropdown.panel);
    dropdown.panel->orderOut(nullptr);
    if (dropdown.onDismiss) dropdown.onDismiss();
  };
  auto& center = foundation::NotificationCenter::defaultCenter();
  // Any of these four notifications from the parent dismisses the panel and calls onDismiss.
  for (const char* name : {appkit::NSWindowDidResignKeyNotification, appkit::NSWindowWillCloseNotification,
                           appkit::NSWindowDidResizeNotification, appkit::NSWindowWillEnterFullScreenNotification})
    parentObservers.push_back(center.addObserver(name, window.get(), dismiss));
}

void WebKitAutofillDropdown::unwatch() {
  auto& center = foundation::NotificationCenter::defaultCenter();
  for (uint64_t token : parentObservers) center.removeObserver(token);
  parentObservers.clear();
  parent.reset();
}

// This takes the same steps as a dismissal without calling onDismiss. Selection and observers are
// cleared even before a panel exists.
void WebKitAutofillDropdown::hide() {
  selected.reset();
  unwatch();
  if (!panel) return;
  if (auto owner = panel->parentWindow()) owner->removeChildWindow(panel);
  panel->orderOut(nullptr);
}
