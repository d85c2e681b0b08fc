/*
 * Lays out the UI's Text. An RCTTextView collects its own string and those of the hidden
 * RCTVirtualText views nested in it into one attributed string. Each range is tagged with the
 * react tag it came from, and every other child stands in as an attachment character of its size.
 * After each mounting pass, an observer added in didMake asks the view to update; when something
 * changed, new text storage, a layout manager and a container are built. They are sent through
 * setTextStorage:contentFrame:descendantViews:, which installs them in the inner text view and
 * moves the inline views under this view. A point hit maps back to the tag of the character under
 * it.
 */
#include "platform/modules/text_view.h"

#include <cmath>

#include "platform/modules/app_context.h"
#include "platform/modules/module_definition.h"
#include "platform/modules/ui_manager.h"
#include "platform/modules/view_manager_props.h"

namespace modules {

namespace {

// Stands for one inline view in the gathered text, one character per view.
constexpr char16_t kAttachmentCharacter = 0xFFFC;

// The text of a Text and the Texts nested in it, with the tag each range belongs to and the
// inline views in the order they stand in the text.
struct Gathered {
  appkit::NSAttributedString text;
  // Ranges in UTF-16 units, in text order and never overlapping, each with the tag of the view the
  // text came from.
  std::vector<std::pair<appkit::NSRange, int64_t>> tags;
  // Kept in step with the attachment characters, in the same order.
  std::vector<appkit::ViewRef> inlineViews;
};

// Depth first: a Text's own string, then its children in order, with nested Texts inheriting unset
// style parts. Example: own text "Hi" plus a nested Text with tag 5 and text "there" give the
// range at 0, length 2, with this tag, then the range at 2, length 5, with tag 5.
void gather(ReactView& view, const std::string& own, const TextStyle& style, Gathered& out) {
  appkit::NSTextAttributes attributes;
  attributes.font = style.font();
  auto add = [&](const appkit::NSAttributedString& piece) {
    // An empty piece adds no range, so no zero-length range is recorded.
    if (piece.length() == 0) return;
    // The range starts at the length before the append.
    out.tags.push_back({appkit::NSRange{out.text.length(), piece.length()}, view.reactTag()});
    out.text.append(piece);
  };
  add(appkit::NSAttributedString::fromUTF8(own, attributes));
  for (const auto& child : view.reactSubviews()) {
    // Nested Texts recurse; null children are skipped.
    if (auto* nested = dynamic_cast<RCTVirtualText*>(child.get())) {
      gather(*nested, nested->text, nested->style.inheriting(style), out);
    } else if (child) {
      // An inline view keeps the surrounding font and adds an attachment the size of the child's
      // frame.
      appkit::NSTextAttributes inlineAttributes = attributes;
      inlineAttributes.attachment = std::make_shared<appkit::NSTextAttachment>(
          appkit::NSTextAttachment{child->frame().width(), child->frame().height()});
      add(appkit::NSAttributedString(std::u16string(1, kAttachmentCharacter), inlineAttributes));
      out.inlineViews.push_back(child);
    }
  }
}

// Holds the view weakly; once the view is gone, the callback does nothing.
class TextMountingObserver : public UIManagerObserver {
 public:
  explicit TextMountingObserver(std::weak_ptr<RCTTextView> view) : view_(std::move(view)) {}
  void uiManagerDidPerformMounting(UIManager&) override {
    if (auto view = view_.lock()) view->updateTextIfNeeded();
  }

 private:
  std::weak_ptr<RCTTextView> view_;
};

template <typename V>
void styleProps(ViewBuilder<V>& v) {
  // Null text becomes empty text.
  v.prop("text", [](V& view, std::optional<std::string> text) { view.text = text.value_or(""); });
  addFontProps(v);
}

}  // namespace

// ---- RCTVirtualText

runtime::Class& RCTVirtualText::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("RCTVirtualText", &ReactView::runtimeClass());
  return cls;
}

RCTVirtualText::RCTVirtualText(std::shared_ptr<AppContext> context)
    : ReactView(runtimeClass()), View(std::move(context)) {}

// Hidden: its string shows only through the enclosing Text's gathered text.
void RCTVirtualText::didMake() { setHidden(true); }

// ---- RCTTextView

runtime::Class& RCTTextView::runtimeClass() {
  // If the class already has its own setTextStorage method, it is returned unchanged, so the
  // methods are never added twice.
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTTextView", &ReactView::runtimeClass());
    if (c.ownMethod(sel::setTextStorageContentFrameDescendantViews.name)) return c;
    c.method(sel::setTextStorageContentFrameDescendantViews,
             [](runtime::Object& o, const appkit::TextStorageRef& storage, appkit::NSRect contentFrame,
                const std::vector<appkit::ViewRef>& views) {
               auto& self = static_cast<RCTTextView&>(o);
               // The content frame is set first, because takeTextStorage sizes the inner view from
               // it.
               self.setContentFrame(contentFrame);
               self.takeTextStorage(storage, contentFrame, views);
             });
    c.method(sel::reactTagAtPoint, [](runtime::Object& o, appkit::NSPoint point) -> int64_t {
      auto& self = static_cast<RCTTextView&>(o);
      const auto& inner = *self.textView();
      // Moves the point into content-frame coordinates; a point outside the laid-out text's used
      // rect gives the view's own tag.
      appkit::NSPoint p{point.x - self.contentFrame().minX(), point.y - self.contentFrame().minY()};
      if (!inner.layoutManager()->usedRectForTextContainer(*inner.textContainer()).contains(p)) return self.reactTag();
      unsigned long glyph = inner.layoutManager()->glyphIndexForPoint(p, *inner.textContainer());
      if (glyph == appkit::NSNotFound) return self.reactTag();
      return self.reactTagAtCharacter(inner.layoutManager()->characterIndexForGlyphAtIndex(glyph));
    });
    // The framework's views take AppKit's move to a window as their own step.
    c.method(appkit::sel::viewDidMoveToWindow, [](runtime::Object& o) {
      // AppKit's inherited step runs first, then the framework's own.
      runtime::callInherited(RCTTextView::runtimeClass(), appkit::sel::viewDidMoveToWindow, o);
      o.send(sel::didMoveToWindow);
    });
    c.method(sel::didMoveToWindow, [](runtime::Object& o) {
      auto& self = static_cast<RCTTextView&>(o);
      // Leaving a window drops the layer's contents and the highlight layer; returning with
      // non-empty text asks for a redraw.
      if (!self.window()) {
        if (auto layer = self.layer()) layer->contents = nullptr;
        if (self.highlightLayer) {
          self.highlightLayer->removeFromSuperlayer();
          self.highlightLayer = nullptr;
        }
      } else if (self.textStorage() && self.textStorage()->length() > 0) {
        self.setNeedsDisplay();
      }
    });
    return c;
  }();
  return cls;
}

RCTTextView::RCTTextView(std::shared_ptr<AppContext> context)
    : ReactView(runtimeClass()), View(std::move(context)), textView_(TextContentView::make()) {}

RCTTextView::~RCTTextView() = default;

// The observer needs a shared pointer to this view, which shared_from_this can give only after
// construction.
void RCTTextView::didMake() {
  addSubview(textView_);
  auto self = std::static_pointer_cast<RCTTextView>(ReactView::shared_from_this());
  mountingObserver_ = std::make_shared<TextMountingObserver>(self);
  // With no context or UI manager, no observer is added, so the text is not updated after mounting
  // passes.
  if (auto context = appContext()) {
    if (UIManager* ui = context->uiManager()) ui->observerCoordinator().addObserver(mountingObserver_);
  }
}

void RCTTextView::takeTextStorage(const appkit::TextStorageRef& storage, appkit::NSRect textViewFrame,
                                  const std::vector<appkit::ViewRef>& views) {
  textStorage_ = storage;
  // Only the first layout manager's first container is used.
  auto managers = storage ? appkit::NSLayoutManager::layoutManagersOf(*storage) : std::vector<appkit::LayoutManagerRef>{};
  if (!managers.empty() && !managers.front()->textContainers().empty())
    textView_->replaceTextContainer(*managers.front()->textContainers().front());
  // Equal min and max sizes fix the inner view at the content size.
  textView_->minSize = contentFrame_.size;
  textView_->maxSize = contentFrame_.size;
  if (textView_->frame() != textViewFrame) textView_->setFrame(textViewFrame);
  // Null storage clears the text.
  textView_->textStorage()->setAttributedString(storage ? static_cast<const appkit::NSAttributedString&>(*storage)
                                                        : appkit::NSAttributedString());
  // Old inline views leave only if they are still under this view, and new ones are added unless
  // already here. A view kept across layouts is therefore removed and added again.
  for (const auto& old : descendantViews_)
    if (old && old->superview().get() == this) old->removeFromSuperview();
  descendantViews_ = views;
  for (const auto& view : descendantViews_)
    if (view && view->superview().get() != this) addSubview(view);
  setNeedsDisplay();
}

// Scans the ranges in text order and takes the first that holds the index; an index in no range
// gives the view's own tag.
int64_t RCTTextView::reactTagAtCharacter(unsigned long index) const {
  for (const auto& [range, tag] : tagRanges_)
    if (range.contains(index)) return tag;
  return reactTag();
}

// Gathers on every mounting pass but lays out again only when the text, bounds size, line limit or
// inline views differ from the last layout.
void RCTTextView::updateTextIfNeeded() {
  Gathered gathered;
  gather(*this, text, style, gathered);
  appkit::NSSize size = bounds().size;
  // Before the first layout, laidText_ is empty, so the check fails and layout runs.
  if (laidText_ && *laidText_ == gathered.text && laidSize_ == size && laidLines_ == numberOfLines &&
      laidViews_ == gathered.inlineViews)
    return;
  laidText_ = gathered.text;
  laidSize_ = size;
  laidLines_ = numberOfLines;
  laidViews_ = gathered.inlineViews;
  tagRanges_ = std::move(gathered.tags);
  auto storage = appkit::NSTextStorage::make(gathered.text);
  auto manager = appkit::NSLayoutManager::make();
  auto container = appkit::NSTextContainer::make(size);
  // A limit of 0 wraps by word with no line limit; above 0 the last line is truncated at its tail.
  container->setMaximumNumberOfLines(numberOfLines);
  container->setLineBreakMode(numberOfLines > 0 ? appkit::NSLineBreakMode::byTruncatingTail
                                                : appkit::NSLineBreakMode::byWordWrapping);
  manager->addTextContainer(container);
  appkit::NSLayoutManager::addLayoutManager(*storage, manager);
  manager->ensureLayout();
  // Sent as a message, so the method added to the class above installs the result.
  send(sel::setTextStorageContentFrameDescendantViews, storage, appkit::NSRect{{0, 0}, size}, gathered.inlineViews);
}

runtime::Class& RCTTextViewManager::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named(
      "RCTTextViewManager", &runtime::Class::named("RCTViewManager", &runtime::Object::rootClass()));
  return cls;
}

ModuleDefinition RCTTextViewManager::definition() {
  ModuleDefinition d;
  d.name("RCTText");
  d.view<RCTTextView>([](ViewBuilder<RCTTextView>& v) {
    styleProps(v);
    v.prop("numberOfLines", [](RCTTextView& view, std::optional<double> lines) {
      // Null, values below 1, NaN and infinity give 0, no limit; fractions truncate, so 2.7 gives
      // 2.
      view.numberOfLines = lines && *lines >= 1 && std::isfinite(*lines) ? static_cast<unsigned long>(*lines) : 0;
    });
    // Adds the props the manager class declares by its class methods.
    addExportedProps(v, runtimeClass());
  });
  return d;
}

ModuleDefinition RCTVirtualTextViewManager::definition() {
  ModuleDefinition d;
  d.name("RCTVirtualText");
  // The same text and font props, with no line limit.
  d.view<RCTVirtualText>([](ViewBuilder<RCTVirtualText>& v) { styleProps(v); });
  return d;
}

}  // namespace modules
