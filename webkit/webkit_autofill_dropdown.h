// The small list of suggestions shown just under a form field of a WebKit page: a borderless,
// non-activating child window of the page's window that never takes the keyboard. Its owner (the
// address and card autofill, or the saved logins, each with a panel of its own) gives it rows, the
// field's rectangle on the screen and the parent window; the owner moves the selection with the
// keys the page relays, the pointer works on the rows directly. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

class WebKitAutofillDropdown {
 public:
  struct Row {
    std::string id;
    std::string title;
    std::string detail;
    std::string symbol;
    bool enabled = true;
    bool muted = false;
    std::optional<std::string> spokenLabel;
    bool operator==(const Row&) const = default;
  };

  // One row's view in the panel's list, flipped: an enabled row is 36 points high, selectable
  // and clickable; a notice row 62 points, its title drawn as wrapped text, never selected. It is
  // the row's accessibility element (a menu item, or static text for a notice).
  class RowView : public appkit::NSView {
   public:
    static runtime::Class& runtimeClass();
    explicit RowView(const Row& row);
    std::function<void()> onHover;
    std::function<void()> onClick;
    bool highlighted = false;
    std::string symbol;
    std::string title;
    bool titleHidden = false;
    double titleFontSize = 13;
    std::optional<std::string> notice;
    std::string detail;
    bool detailHidden = false;
    bool enabled = true;
    bool muted = false;
    std::string accessibilityRole;
    std::string accessibilityLabel;
    // The colour roles of the title, the detail and the icon as `paint` last chose them.
    std::string titleColor, detailColor, iconColor;
    void paint();
    // Through the runtime, as the window delivers the pointer: entering calls onHover; moving
    // inside does when the row isn't highlighted yet; a release picks only when it lies inside
    // the row; the first click of an inactive window counts for an enabled row. An enabled row
    // keeps one tracking area over its bounds (updateTrackingAreas).
    // The accessibility press: onClick for an enabled row (true), nothing for a notice (false).
    bool accessibilityPerformPress();
  };
  // The flipped view in the panel's scroll view that holds the row views.
  class List : public appkit::NSView {
   public:
    static runtime::Class& runtimeClass();
    List();
  };

  static constexpr double kEnabledHeight = 36;
  static constexpr double kNoticeHeight = 62;
  static constexpr size_t kVisibleRows = 6;

  std::function<void(const Row&)> onPick;
  std::function<void()> onDismiss;
  std::function<void()> onSelect;
  // Its accessibility role is a menu's; its content a material view holding the scroll view.
  appkit::WindowRef panel;
  std::shared_ptr<appkit::NSScrollView> scroll;
  std::shared_ptr<List> list;
  std::vector<std::shared_ptr<RowView>> views;
  std::vector<Row> rows;
  std::optional<size_t> selected;
  std::weak_ptr<appkit::NSWindow> parent;
  std::vector<uint64_t> parentObservers;
  // How far the list is scrolled (0: its top), as the scroll view shows it.
  double scrollOffset = 0;
  double contentHeight = 0;

  WebKitAutofillDropdown();
  ~WebKitAutofillDropdown();
  WebKitAutofillDropdown(const WebKitAutofillDropdown&) = delete;
  WebKitAutofillDropdown& operator=(const WebKitAutofillDropdown&) = delete;

  // `field` in screen coordinates (y upward). Calls no callback.
  void show(const std::vector<Row>& rows, appkit::NSRect field, const appkit::WindowRef& window);
  // Over the enabled rows, wrapping; calls onSelect.
  void move(int step);
  // Hides without a callback.
  void hide();
  void unwatch();

  bool isShown() const { return panel && panel->isVisible(); }
  std::optional<Row> selectedRow() const;
  // The visible area of the screen that shows `rect` (its middle point), else of the window's
  // screen, else of the main screen, else a very large rectangle.
  static appkit::NSRect screen(appkit::NSRect showing, const appkit::WindowRef& window);
  // The panel's height for rows: the first six rows' heights and 10 points of margin.
  static double panelHeight(const std::vector<Row>& rows);
  // Where the panel goes for a field: below it, or above when it leaves the area below and fits
  // above; shifted left to stay inside the area, never past its left edge.
  static appkit::NSRect placement(appkit::NSRect field, double height, appkit::NSRect area);

 private:
  void makePanel();
  void build(double width, double height, double content);
  void select(std::optional<size_t> index, bool notify);
  void scrollTo(double offset);
  void watch(const appkit::WindowRef& window);
  std::shared_ptr<WebKitAutofillDropdown*> alive_;
};
