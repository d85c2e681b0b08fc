// The UI's view tree, on the main thread: root views by root tag, and the views the UI creates by
// name ("RCTView" for its plain containers, a module's name for that module's view) with their
// tags, props, children, z-order and frames. The JavaScript host applies the UI's operations in
// batches and ends each batch with performMounting(), which lays every root out and tells the
// mounting observers. Views lie in their root's content view, so a view mounted into a root that
// a window shows is in that window (and hears viewDidMoveToWindow).
//
// Layout: a view's frame comes from its layout props, in points from its parent's top left:
// "left", "top", "right", "bottom", "width", "height" (numbers, or text "N%" of the parent's
// size); a side without an edge or size fills what its parent leaves; "display": "none" hides it.
// Flexible-box layout (flex, margins, padding, alignment) is left out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/appkit/view.h"
#include "platform/modules/layout_animation.h"
#include "platform/modules/promise.h"

namespace modules {

class RootView;
class UIManager;
class UIRuntime;
class View;

// Hears every mounting pass, and the layout inside it; called on the main thread.
class UIManagerObserver {
 public:
  virtual ~UIManagerObserver();
  virtual void uiManagerWillPerformLayout(UIManager&) {}
  virtual void uiManagerWillPerformMounting(UIManager&) {}
  virtual void uiManagerDidPerformMounting(UIManager&) {}
};

// Observers are held weakly: one that has gone is skipped and forgotten.
class UIManagerObserverCoordinator {
 public:
  void addObserver(const std::shared_ptr<UIManagerObserver>& observer);
  void removeObserver(const UIManagerObserver* observer);
  void willPerformLayout(UIManager& manager);
  void willPerformMounting(UIManager& manager);
  void didPerformMounting(UIManager& manager);

 private:
  std::vector<std::shared_ptr<UIManagerObserver>> live();
  std::vector<std::weak_ptr<UIManagerObserver>> observers_;
};

class UIManager {
 public:
  // The name of the UI's own container view.
  static constexpr const char* kViewName = "RCTView";
  // Posted (object: the root view) after the first mounting pass that gives a root content.
  static constexpr const char* kContentDidAppearNotification = "RCTContentDidAppearNotification";

  explicit UIManager(UIRuntime& runtime);
  ~UIManager();
  UIManager(const UIManager&) = delete;
  UIManager& operator=(const UIManager&) = delete;

  // Gives a root view its root tag (1, 11, 21, ...), or answers the tag it has. Root views are
  // held weakly: the tree of one that has gone is dropped at the next mounting pass.
  int64_t registerRootView(const std::shared_ptr<RootView>& root);
  std::shared_ptr<RootView> rootView(int64_t rootTag) const;
  std::vector<std::shared_ptr<RootView>> rootViews() const;

  // The UI's operations. One that can't be carried out (an unknown name or tag, a tag in use, a
  // child that would contain its own parent) is logged and changes nothing.
  bool hasViewManager(const std::string& viewName) const;
  bool createView(int64_t tag, const std::string& viewName, int64_t rootTag, const velto::Value::Object& props);
  void updateView(int64_t tag, const velto::Value::Object& props);
  // Makes these the container's children, in this order; children it had before and that are
  // not in the list are deleted with everything under them.
  void setChildren(int64_t containerTag, const std::vector<int64_t>& childTags);
  // The UI's child edit, indices into the container's children as they were before the call:
  // the views at removeAtIndices are deleted; those at moveFrom go to moveTo (indices into the
  // resulting list), then addChildTags are inserted at addAtIndices, in ascending index order.
  void manageChildren(int64_t containerTag, const std::vector<int64_t>& moveFrom, const std::vector<int64_t>& moveTo,
                      const std::vector<int64_t>& addChildTags, const std::vector<int64_t>& addAtIndices,
                      const std::vector<int64_t>& removeAtIndices);
  void removeSubviewsFromContainerWithID(int64_t containerTag);
  // A module view's function by name (the promise settles once).
  void dispatchViewManagerCommand(int64_t tag, const std::string& command, const velto::Value::Array& args,
                                  const Promise& promise);

  // The view of a tag (a root tag gives the root's content view), or null.
  appkit::ViewRef viewForReactTag(int64_t tag) const;
  std::vector<int64_t> childrenOf(int64_t tag) const;
  struct Measurement {
    double x, y, width, height;  // in the parent
    double pageX, pageY;         // in the root view
  };
  std::optional<Measurement> measure(int64_t tag) const;

  // The animations of the next layout pass (the UI's configureNextLayoutAnimation): views that
  // are not new and get a new frame go through its update animation.
  void configureNextLayoutAnimation(const velto::Value& config);

  // Ends a batch: drops the trees of root views that have gone, lays every root out, tells the
  // observers and posts content-did-appear for roots that now show something for the first time.
  void performMounting();
  // Lays out one root (its content view at its bounds, every view from its layout props, its
  // edges snapped to the layout's point grid, layout_config.h).
  void layoutRoot(int64_t rootTag);
  // Asks for a layout and mounting pass on the main queue's next turn (one for many asks).
  void setNeedsLayout();
  UIManagerObserverCoordinator& observerCoordinator() { return observers_; }

  // A reload: every view but the roots goes, and each root may announce its content again.
  void reset();

 private:
  struct Node;
  struct Root;
  void deleteTree(int64_t tag);
  void attach(int64_t containerTag, const std::vector<int64_t>& children);
  void restack(int64_t containerTag);
  void layoutChildren(Node& node, appkit::NSSize size, appkit::NSPoint absolute);
  bool wouldContain(int64_t child, int64_t container) const;
  Node* find(int64_t tag);
  const Node* find(int64_t tag) const;

  UIRuntime& runtime_;
  std::map<int64_t, Root> roots_;
  std::map<int64_t, std::unique_ptr<Node>> nodes_;
  int64_t nextRootTag_ = 1;
  UIManagerObserverCoordinator observers_;
  bool layoutAsked_ = false;
  std::optional<LayoutAnimationGroup> nextAnimations_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace modules
