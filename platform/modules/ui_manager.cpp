/*
 * Keeps the tree of views the UI runtime builds, keyed by tag: each Node holds its platform view,
 * an optional module view, its layout lengths, its parent and its ordered children. Root views
 * registered here get tags that step by 10 and are held weakly. createView, updateView,
 * setChildren and manageChildren check their input, log and refuse bad requests, and otherwise
 * attach children and restack their subviews by zIndex. Layout is deferred: setNeedsLayout queues
 * one performMounting on the main queue. That pass prunes roots that have gone, notifies the
 * observers, lays each root out from left/top/right/bottom/width/height, and posts the
 * content-did-appear notification for roots that have just received content. alive_ lets queued
 * blocks and event sinks detect that the manager is gone.
 */
#include "platform/modules/ui_manager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "base/log.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/exception.h"
#include "platform/modules/layout_config.h"
#include "platform/modules/react_view.h"
#include "platform/modules/root_view.h"
#include "platform/modules/ui_runtime.h"
#include "platform/modules/view.h"

namespace modules {

namespace {

void logLine(const std::string& message) {
  velto::log::line("[modules] ", "UI manager: " + message, velto::log::To::SystemLogAndStderr);
}

std::string tagText(int64_t tag) { return std::to_string(tag); }

// A length of the layout: points, or a share of the parent's size.
struct Length {
  double value = 0;
  bool percent = false;
  // A percent resolves against the parent's extent, so 50% of 300 gives 150; a point length
  // ignores total.
  double resolve(double total) const { return percent ? total * value / 100 : value; }
};

// Parses a layout length; false for anything but a finite number or "N%".
bool parseLength(const velto::Value& v, Length& out) {
  // NaN, infinities, booleans and any other kind of value are refused.
  if (v.isNumber() && std::isfinite(v.asDouble())) {
    out = {v.asDouble(), false};
    return true;
  }
  if (!v.isString()) return false;
  const std::string& text = v.asString();
  // At least one character must come before the '%', so "%" alone fails.
  if (text.size() < 2 || text.back() != '%') return false;
  std::string number = text.substr(0, text.size() - 1);
  char* end = nullptr;
  double n = std::strtod(number.c_str(), &end);
  // The whole text before '%' must parse as a finite number. "12.5%" gives 12.5 percent; "12px%"
  // stops at 'p' and is refused, and "inf%" parses but fails isfinite.
  if (end != number.c_str() + number.size() || !std::isfinite(n)) return false;
  out = {n, true};
  return true;
}

std::optional<PointerEvents> parsePointerEvents(const velto::Value& v) {
  // Null and "auto" both reset the rule to unspecified. Any other string or kind gives nullopt,
  // which updateView refuses.
  if (v.isNull()) return PointerEvents::unspecified;
  if (!v.isString()) return std::nullopt;
  const std::string& s = v.asString();
  if (s == "auto") return PointerEvents::unspecified;
  if (s == "none") return PointerEvents::none;
  if (s == "box-none") return PointerEvents::boxNone;
  if (s == "box-only") return PointerEvents::boxOnly;
  return std::nullopt;
}

// The layout props, in the order a node keeps them.
enum Edge { kLeft, kTop, kRight, kBottom, kWidth, kHeight, kEdgeCount };
// Ordered like Edge, so a key's position here is also its slot in Node::layout.
const char* const kLayoutKeys[kEdgeCount] = {"left", "top", "right", "bottom", "width", "height"};

std::optional<Edge> layoutEdge(const std::string& key) {
  for (int i = 0; i < kEdgeCount; ++i) {
    if (key == kLayoutKeys[i]) return static_cast<Edge>(i);
  }
  return std::nullopt;
}

}  // namespace

UIManagerObserver::~UIManagerObserver() = default;

void UIManagerObserverCoordinator::addObserver(const std::shared_ptr<UIManagerObserver>& observer) {
  // A null observer is ignored, and one that is already registered isn't added again.
  if (!observer) return;
  for (const auto& weak : observers_) {
    if (weak.lock() == observer) return;
  }
  observers_.push_back(observer);
}

void UIManagerObserverCoordinator::removeObserver(const UIManagerObserver* observer) {
  // Expired entries are dropped along with the one being removed.
  std::erase_if(observers_, [&](const std::weak_ptr<UIManagerObserver>& weak) {
    auto live = weak.lock();
    return !live || live.get() == observer;
  });
}

// Locks each observer once and prunes the expired ones. It answers strong references, so no
// observer is freed while it is being notified.
std::vector<std::shared_ptr<UIManagerObserver>> UIManagerObserverCoordinator::live() {
  std::vector<std::shared_ptr<UIManagerObserver>> out;
  std::erase_if(observers_, [&](const std::weak_ptr<UIManagerObserver>& weak) {
    auto observer = weak.lock();
    if (!observer) return true;
    out.push_back(std::move(observer));
    return false;
  });
  return out;
}

void UIManagerObserverCoordinator::willPerformLayout(UIManager& manager) {
  for (const auto& observer : live()) observer->uiManagerWillPerformLayout(manager);
}

void UIManagerObserverCoordinator::willPerformMounting(UIManager& manager) {
  for (const auto& observer : live()) observer->uiManagerWillPerformMounting(manager);
}

void UIManagerObserverCoordinator::didPerformMounting(UIManager& manager) {
  for (const auto& observer : live()) observer->uiManagerDidPerformMounting(manager);
}

struct UIManager::Node {
  int64_t tag = 0;
  std::string viewName;
  int64_t rootTag = 0;
  appkit::ViewRef view;
  std::shared_ptr<View> moduleView;  // a module's view; none for the UI's own views
  std::array<std::optional<Length>, kEdgeCount> layout;
  // 0 means no parent; createView only accepts positive tags.
  int64_t parent = 0;
  // The UI's order; the subview order is this list stable-sorted by zIndex.
  std::vector<int64_t> children;
  bool isRoot = false;
  bool laidOut = false;  // the view has had a frame from layout
};

struct UIManager::Root {
  // Held weakly, so performMounting drops a root and its tree once the view has gone.
  std::weak_ptr<RootView> view;
  // Set when the root's content view first has subviews, so the notification is posted once; reset
  // clears it.
  bool appeared = false;
};

UIManager::UIManager(UIRuntime& runtime) : runtime_(runtime) {}

UIManager::~UIManager() = default;

UIManager::Node* UIManager::find(int64_t tag) {
  auto it = nodes_.find(tag);
  return it == nodes_.end() ? nullptr : it->second.get();
}

const UIManager::Node* UIManager::find(int64_t tag) const {
  auto it = nodes_.find(tag);
  return it == nodes_.end() ? nullptr : it->second.get();
}

int64_t UIManager::registerRootView(const std::shared_ptr<RootView>& root) {
  if (!root) return 0;
  // Registering a root that is still registered under its tag answers the same tag.
  if (root->reactTag() != 0 && rootView(root->reactTag()) == root) return root->reactTag();
  int64_t tag = nextRootTag_;
  nextRootTag_ += 10;
  // The content view carries the tag, and the root's node mounts children into it.
  root->contentView()->reactTag_ = tag;
  roots_[tag] = Root{root, false};
  auto node = std::make_unique<Node>();
  node->tag = tag;
  node->viewName = "RCTRootContentView";
  node->rootTag = tag;
  node->view = root->contentView();
  node->isRoot = true;
  nodes_[tag] = std::move(node);
  return tag;
}

std::shared_ptr<RootView> UIManager::rootView(int64_t rootTag) const {
  auto it = roots_.find(rootTag);
  return it == roots_.end() ? nullptr : it->second.view.lock();
}

std::vector<std::shared_ptr<RootView>> UIManager::rootViews() const {
  std::vector<std::shared_ptr<RootView>> out;
  for (const auto& [tag, root] : roots_) {
    if (auto view = root.view.lock()) out.push_back(std::move(view));
  }
  return out;
}

bool UIManager::hasViewManager(const std::string& viewName) const {
  if (viewName == kViewName) return true;
  for (const auto& info : runtime_.modules()) {
    if (info.name == viewName) return info.hasView;
  }
  return false;
}

bool UIManager::createView(int64_t tag, const std::string& viewName, int64_t rootTag,
                           const velto::Value::Object& props) {
  // Tags must be positive and unused; a duplicate is refused rather than replacing the existing
  // node.
  if (tag <= 0 || find(tag)) {
    logLine("can't create " + viewName + " with the tag " + tagText(tag) + ": the tag is in use or not positive");
    return false;
  }
  if (!rootView(rootTag)) {
    logLine("can't create " + viewName + " " + tagText(tag) + ": there is no root view " + tagText(rootTag));
    return false;
  }
  auto node = std::make_unique<Node>();
  node->tag = tag;
  node->viewName = viewName;
  node->rootTag = rootTag;
  if (viewName == kViewName) {
    auto view = std::make_shared<ReactView>();
    view->reactTag_ = tag;
    UIRuntime* runtime = &runtime_;
    // The sink holds only a weak reference to alive_, so events from a view that outlives the
    // manager are dropped.
    view->eventSink = [runtime, alive = std::weak_ptr<bool>(alive_)](int64_t t, const std::string& event,
                                                                      const velto::Value& body) {
      if (alive.lock()) runtime->emitContainerEvent(t, event, body);
    };
    node->view = view;
  } else {
    if (!runtime_.createView(viewName, tag)) {
      logLine("there is no view named " + viewName);
      return false;
    }
    node->moduleView = runtime_.view(tag);
    node->view = std::dynamic_pointer_cast<appkit::NSView>(node->moduleView);
    if (!node->view) {
      // A module view that isn't an NSView is destroyed in the runtime again, so the runtime keeps
      // no view the tree lacks.
      runtime_.destroyView(tag);
      logLine("the view of " + viewName + " isn't a platform view; it can't be mounted");
      return false;
    }
    if (auto* react = dynamic_cast<ReactView*>(node->view.get())) react->reactTag_ = tag;
  }
  node->view->identifier = viewName;
  // The node is stored before updateView, which finds it by tag to apply the initial props.
  nodes_[tag] = std::move(node);
  updateView(tag, props);
  return true;
}

void UIManager::updateView(int64_t tag, const velto::Value::Object& props) {
  Node* node = find(tag);
  // Root nodes take no props.
  if (!node || node->isRoot) {
    logLine("can't update " + tagText(tag) + ": no view has that tag");
    return;
  }
  auto* react = dynamic_cast<ReactView*>(node->view.get());
  bool restackParent = false;
  auto refuse = [&](const std::string& key) { logLine(node->viewName + " " + tagText(tag) + ": prop '" + key + "' is refused"); };
  for (const auto& [key, value] : props) {
    if (auto edge = layoutEdge(key)) {
      Length length;
      // Null clears an edge, so the axis falls back on the others; clearing width, for example,
      // lets left and right decide it.
      if (value.isNull()) {
        node->layout[*edge].reset();
      } else if (parseLength(value, length)) {
        node->layout[*edge] = length;
      } else {
        refuse(key);
      }
    } else if (key == "display") {
      // Any value but the string "none" shows the view, null included.
      node->view->setHidden(value.isString() && value.asString() == "none");
    } else if (key == "opacity") {
      if (value.isNull()) node->view->setAlphaValue(1);
      else if (value.isNumber() && std::isfinite(value.asDouble())) node->view->setAlphaValue(value.asDouble());
      else refuse(key);
    } else if (react && key == "pointerEvents") {
      if (auto rule = parsePointerEvents(value)) react->setPointerEvents(*rule);
      else refuse(key);
    } else if (react && key == "nativeID") {
      if (value.isNull() || value.isString()) react->setNativeID(value.isString() ? value.asString() : "");
      else refuse(key);
    } else if (react && key == "zIndex") {
      if (value.isNull()) react->zIndex_ = 0;
      else if (value.isNumber() && std::isfinite(value.asDouble())) react->zIndex_ = value.asDouble();
      else refuse(key);
      // The parent restacks after any zIndex key, including a refused one.
      restackParent = true;
    } else if (react && (key == "onMouseEnter" || key == "onMouseLeave")) {
      // Only true enables a handler; each key keeps the other handler's current setting.
      bool on = value.isBool() && value.asBool();
      react->setMouseHandlers(key == "onMouseEnter" ? on : react->onMouseEnter(),
                              key == "onMouseLeave" ? on : react->onMouseLeave());
    } else if (react && key == "removeClippedSubviews") {
      react->send(sel::setRemoveClippedSubviews, value.isBool() && value.asBool());
    } else if (react && key == "backgroundColor") {
      if (value.isNull()) react->setBackgroundColor(std::nullopt);
      else if (auto color = Color::parse(value)) react->setBackgroundColor(color);
      else refuse(key);
    } else if (react && !node->moduleView && ReactView::isBorderProp(key)) {
      // The UI's own views draw their borders; a module's view takes the props it declares.
      if (!react->setBorderProp(key, value)) refuse(key);
    } else if (react && !node->moduleView && key == "overflow") {
      // Null means visible; any other non-string maps to an empty string, which is refused.
      const std::string overflow = value.isString() ? value.asString() : value.isNull() ? "visible" : "";
      if (overflow == "visible" || overflow == "hidden" || overflow == "scroll") react->setClipsToBounds(overflow != "visible");
      else refuse(key);
    }
  }
  // A module's view gets every prop of the update; it applies those it declares.
  if (node->moduleView) runtime_.updateProps(tag, props);
  // The restack runs once, after every prop, with the new zIndex, and only when the node has a
  // parent.
  if (restackParent && node->parent) restack(node->parent);
}

bool UIManager::wouldContain(int64_t child, int64_t container) const {
  // Walks up from the container; true when child is the container or one of its ancestors, so
  // making it a child would form a cycle.
  for (const Node* n = find(container); n; n = n->parent ? find(n->parent) : nullptr) {
    if (n->tag == child) return true;
  }
  return false;
}

void UIManager::attach(int64_t containerTag, const std::vector<int64_t>& children) {
  // Expects the container and every child tag to exist, as setChildren and manageChildren check
  // beforehand. A child coming from another container is taken out of that container, which is
  // restacked; then the container's list is replaced.
  Node* container = find(containerTag);
  for (int64_t tag : children) {
    Node* child = find(tag);
    if (child->parent && child->parent != containerTag) {
      if (Node* old = find(child->parent)) {
        std::erase(old->children, tag);
        restack(old->tag);
      }
    }
    child->parent = containerTag;
  }
  container->children = children;
  restack(containerTag);
}

void UIManager::restack(int64_t containerTag) {
  Node* container = find(containerTag);
  if (!container) return;
  std::vector<appkit::ViewRef> ordered;
  for (int64_t tag : container->children) {
    if (Node* child = find(tag)) ordered.push_back(child->view);
  }
  auto zIndex = [](const appkit::ViewRef& v) {
    auto* r = dynamic_cast<const ReactView*>(v.get());
    return r ? r->zIndex() : 0.0;
  };
  auto* react = dynamic_cast<ReactView*>(container->view.get());
  // reactSubviews_ takes the UI's order before the sort.
  if (react) react->reactSubviews_.assign(ordered.begin(), ordered.end());
  // The stable sort keeps the UI's order among equal zIndex: A, B, C with z 0, 1, 0 give A, C, B.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [&](const appkit::ViewRef& a, const appkit::ViewRef& b) { return zIndex(a) < zIndex(b); });
  // Moving a view within its superview keeps its window, so only views that are new here move in.
  for (const auto& view : ordered) container->view->addSubview(view, true, nullptr);
}

void UIManager::deleteTree(int64_t tag) {
  Node* node = find(tag);
  // Roots are never deleted here; performMounting and reset handle their trees.
  if (!node || node->isRoot) return;
  // Iterates a copy, because each child's deletion erases it from this node's children.
  for (int64_t child : std::vector<int64_t>(node->children)) deleteTree(child);
  if (Node* parent = find(node->parent)) std::erase(parent->children, tag);
  // The superview's reactSubviews_ drops this view and any expired entries before the view leaves
  // it.
  if (auto* parentView = dynamic_cast<ReactView*>(node->view->superview().get())) {
    std::erase_if(parentView->reactSubviews_, [&](const std::weak_ptr<appkit::NSView>& w) {
      auto v = w.lock();
      return !v || v == node->view;
    });
  }
  node->view->removeFromSuperview();
  if (node->moduleView) runtime_.destroyView(tag);
  nodes_.erase(tag);
}

void UIManager::setChildren(int64_t containerTag, const std::vector<int64_t>& childTags) {
  Node* container = find(containerTag);
  if (!container) return logLine("can't set the children of " + tagText(containerTag) + ": no view has that tag");
  std::set<int64_t> seen;
  for (int64_t tag : childTags) {
    // Every tag is checked before anything changes: it must exist, must not be a root, must not
    // contain the container, and must appear only once. One bad tag refuses the whole call.
    if (!find(tag) || find(tag)->isRoot || wouldContain(tag, containerTag) || !seen.insert(tag).second) {
      return logLine("can't make " + tagText(tag) + " a child of " + tagText(containerTag));
    }
  }
  std::vector<int64_t> leaving;
  for (int64_t old : container->children) {
    if (!seen.count(old)) leaving.push_back(old);
  }
  // New children move in first, so one that lay under a leaving child survives its deletion.
  attach(containerTag, childTags);
  for (int64_t old : leaving) deleteTree(old);
}

void UIManager::manageChildren(int64_t containerTag, const std::vector<int64_t>& moveFrom,
                               const std::vector<int64_t>& moveTo, const std::vector<int64_t>& addChildTags,
                               const std::vector<int64_t>& addAtIndices, const std::vector<int64_t>& removeAtIndices) {
  Node* container = find(containerTag);
  auto refuse = [&](const std::string& why) {
    logLine("can't change the children of " + tagText(containerTag) + ": " + why);
  };
  if (!container) return refuse("no view has that tag");
  if (moveFrom.size() != moveTo.size() || addChildTags.size() != addAtIndices.size())
    return refuse("the index and tag lists don't pair up");
  // Move and remove indexes name slots of the old list, and all of them together must be distinct,
  // so an index that is both moved and removed is refused.
  const std::vector<int64_t> before = container->children;
  std::set<int64_t> taken;
  for (int64_t i : moveFrom) {
    if (i < 0 || i >= static_cast<int64_t>(before.size()) || !taken.insert(i).second) return refuse("a bad move index");
  }
  for (int64_t i : removeAtIndices) {
    if (i < 0 || i >= static_cast<int64_t>(before.size()) || !taken.insert(i).second) return refuse("a bad remove index");
  }
  std::set<int64_t> adding;
  for (int64_t tag : addChildTags) {
    const Node* child = find(tag);
    // An added tag must not already be one of the children.
    if (!child || child->isRoot || wouldContain(tag, containerTag) || !adding.insert(tag).second ||
        std::find(before.begin(), before.end(), tag) != before.end())
      return refuse("can't add " + tagText(tag));
  }
  std::vector<int64_t> remaining;
  for (size_t i = 0; i < before.size(); ++i) {
    if (!taken.count(static_cast<int64_t>(i))) remaining.push_back(before[i]);
  }
  // Inserts go in ascending index order into the list left after moves and removals are taken out,
  // so each index is a position in the final list. For example, [A,B,C] with moveFrom 0 and moveTo
  // 1 leaves [B,C] with {1:A}, which gives [B,A,C].
  std::map<int64_t, int64_t> inserts;  // index in the result -> tag
  for (size_t i = 0; i < moveFrom.size(); ++i) inserts[moveTo[i]] = before[moveFrom[i]];
  for (size_t i = 0; i < addChildTags.size(); ++i) {
    // A moved view and an added view at the same index are refused.
    if (!inserts.emplace(addAtIndices[i], addChildTags[i]).second) return refuse("two views for one index");
  }
  std::vector<int64_t> result = remaining;
  for (const auto& [index, tag] : inserts) {
    // Checked against the growing result. Nothing has changed yet, so any refusal leaves the
    // children as they were.
    if (index < 0 || index > static_cast<int64_t>(result.size())) return refuse("a bad insert index");
    result.insert(result.begin() + index, tag);
  }
  std::vector<int64_t> removed;
  for (int64_t i : removeAtIndices) removed.push_back(before[i]);
  // Added views move in before the removed ones are deleted, so one that lay under a removed view
  // survives.
  attach(containerTag, result);
  for (int64_t tag : removed) deleteTree(tag);
}

void UIManager::removeSubviewsFromContainerWithID(int64_t containerTag) {
  Node* container = find(containerTag);
  if (!container) return;
  // Deletes each child's tree, then attaches an empty list so the container restacks with no
  // children.
  for (int64_t child : std::vector<int64_t>(container->children)) deleteTree(child);
  attach(containerTag, {});
}

void UIManager::dispatchViewManagerCommand(int64_t tag, const std::string& command, const velto::Value::Array& args,
                                           const Promise& promise) {
  const Node* node = find(tag);
  // Only module views take commands; an unknown tag or one of the UI's own views rejects with
  // kViewNotFound.
  if (!node || !node->moduleView) {
    promise.reject(kViewNotFound, "no module view has the tag " + tagText(tag));
    return;
  }
  runtime_.callViewFunction(tag, command, args, promise);
}

appkit::ViewRef UIManager::viewForReactTag(int64_t tag) const {
  const Node* node = find(tag);
  return node ? node->view : nullptr;
}

std::vector<int64_t> UIManager::childrenOf(int64_t tag) const {
  const Node* node = find(tag);
  return node ? node->children : std::vector<int64_t>{};
}

std::optional<UIManager::Measurement> UIManager::measure(int64_t tag) const {
  const Node* node = find(tag);
  if (!node) return std::nullopt;
  auto root = rootView(node->rootTag);
  appkit::NSRect frame = node->view->frame();
  // The page position is the view's origin converted into the root view; without a live root the
  // frame origin is used.
  appkit::NSPoint page = root ? node->view->convertPointToView({0, 0}, root.get()) : frame.origin;
  return Measurement{frame.minX(), frame.minY(), frame.width(), frame.height(), page.x, page.y};
}

void UIManager::layoutChildren(Node& node, appkit::NSSize size, appkit::NSPoint absolute) {
  for (int64_t tag : node.children) {
    Node* child = find(tag);
    if (!child) continue;
    auto get = [&](Edge edge, double total) -> std::optional<double> {
      const auto& length = child->layout[edge];
      if (!length) return std::nullopt;
      return length->resolve(total);
    };
    // On each axis a leading edge sets the origin; without one, a trailing edge and an extent
    // together place it from the far side; otherwise the origin is 0. The length is the extent, or
    // else what remains after the origin and the trailing edge, clamped at 0. With a parent width
    // of 300, right 20 and width 100 give x 180 and width 100; left 10 and right 20 give x 10 and
    // width 270.
    auto axis = [&](Edge lead, Edge trail, Edge extent, double total) {
      auto a = get(lead, total), b = get(trail, total), e = get(extent, total);
      double origin = a ? *a : (b && e ? total - *b - *e : 0);
      double length = e ? *e : total - origin - b.value_or(0);
      return std::pair{origin, std::max(0.0, length)};
    };
    auto [x, width] = axis(kLeft, kRight, kWidth, size.width);
    auto [y, height] = axis(kTop, kBottom, kHeight, size.height);
    appkit::NSRect frame = appkit::NSRect::make(x, y, width, height);
    // Snapping each absolute edge and then subtracting the parent's snapped origin keeps the frame
    // relative while neighbours round to the same edges.
    if (LayoutConfig::pointScaleFactor() > 0) {
      // Edges snap to the grid where they lie in the root, so neighbours share their pixel edges.
      double left = LayoutConfig::snapped(absolute.x + x), right = LayoutConfig::snapped(absolute.x + x + width);
      double top = LayoutConfig::snapped(absolute.y + y), bottom = LayoutConfig::snapped(absolute.y + y + height);
      appkit::NSPoint base{LayoutConfig::snapped(absolute.x), LayoutConfig::snapped(absolute.y)};
      frame = appkit::NSRect::make(left - base.x, top - base.y, right - left, bottom - top);
    }
    // Only a changed frame is set. A view that already had a layout frame animates through the
    // configured update animation, while a first frame is set directly.
    if (child->view->frame() != frame) {
      LayoutAnimation* update = nextAnimations_ ? nextAnimations_->update.get() : nullptr;
      if (child->laidOut && update)
        update->send(sel::layoutAnimationUpdateView, child->view, frame, std::function<void(bool)>());
      else
        setFrameFromLayout(*child->view, frame);
    }
    child->laidOut = true;
    // Recurses with this frame's size and the unsnapped absolute origin, so rounding doesn't build
    // up down the tree.
    layoutChildren(*child, frame.size, {absolute.x + x, absolute.y + y});
  }
}

void UIManager::configureNextLayoutAnimation(const velto::Value& config) {
  // Applies to the next performMounting only, which resets it after laying out.
  nextAnimations_ = LayoutAnimationGroup::make(config);
}

void UIManager::layoutRoot(int64_t rootTag) {
  auto root = rootView(rootTag);
  Node* node = find(rootTag);
  if (!root || !node) return;
  root->layoutContent();
  layoutChildren(*node, root->contentView()->bounds().size, {0, 0});
}

void UIManager::setNeedsLayout() {
  // Coalesces requests: only the first request since the last pass queues a block. The flag clears
  // before mounting runs, so a request made during mounting queues another pass.
  if (std::exchange(layoutAsked_, true)) return;
  dispatch::Queue::main().async([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    layoutAsked_ = false;
    performMounting();
  });
}

void UIManager::performMounting() {
  // The trees of root views that have gone go with them.
  for (auto it = roots_.begin(); it != roots_.end();) {
    if (it->second.view.expired()) {
      int64_t tag = it->first;
      Node* node = find(tag);
      if (node) {
        for (int64_t child : std::vector<int64_t>(node->children)) deleteTree(child);
        nodes_.erase(tag);
      }
      it = roots_.erase(it);
    } else {
      ++it;
    }
  }
  // The observer order is willPerformLayout, then willPerformMounting, then the layout of every
  // root, then didPerformMounting.
  observers_.willPerformLayout(*this);
  observers_.willPerformMounting(*this);
  std::vector<std::shared_ptr<RootView>> appeared;
  for (auto& [tag, root] : roots_) {
    layoutRoot(tag);
    auto view = root.view.lock();
    // A root appears once its content view has any subview, and is reported only the first time.
    if (!root.appeared && view && !view->contentView()->subviews().empty()) {
      root.appeared = true;
      appeared.push_back(view);
    }
  }
  nextAnimations_.reset();
  observers_.didPerformMounting(*this);
  // The notifications are posted after the observers have run, with the root view as the object.
  for (const auto& view : appeared) {
    foundation::NotificationCenter::defaultCenter().post(kContentDidAppearNotification,
                                                         static_cast<const appkit::NSView*>(view.get()));
  }
}

void UIManager::reset() {
  // Roots stay registered; their trees are cleared and appeared is reset, so the
  // content-did-appear notification can be posted again.
  for (auto& [tag, root] : roots_) {
    root.appeared = false;
    if (Node* node = find(tag)) {
      for (int64_t child : std::vector<int64_t>(node->children)) deleteTree(child);
      attach(tag, {});
    }
  }
}

}  // namespace modules
