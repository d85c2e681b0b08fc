/*
 * Grows single-line fields upward by their font's optical lift, while per-field associated state
 * keeps the frame layout last asked for. The field's replaced setFrame: records that frame, then
 * passes it through velto_liftedFrame: and velto_setLiftedFrame:, which call NSView's own
 * setFrame: saved in superSetFrame. velto_applyOpticalLift repeats this from the stored frame when
 * the font, the prop, the window, the superview, the backing properties or the interface scale
 * change. The focus-ring methods use velto_layoutBounds, so the ring stays on the layout box. The
 * input view lays its field out inside its border insets and swaps plain and secure fields through
 * switchField.
 */
#include "uikit-adaptations/field_lift.h"

#include <memory>

#include "platform/appkit/scroll_view.h"
#include "platform/appkit/text_field.h"
#include "platform/modules/text_input.h"
#include "platform/runtime/replace_method.h"
#include "uikit-adaptations/associated_state.h"
#include "uikit-adaptations/interface_scale.h"
#include "uikit-adaptations/optical_lift.h"

namespace uikit::field_lift {
namespace {

using appkit::NSRect;
using modules::SinglelineTextInputView;
using modules::UITextField;

// What a field gains: the prop, the frame layout asked for last and its observation of the
// interface scale (held only while the field is in a window).
struct FieldState {
  // When true the lift is zero and the field keeps the layout frame exactly.
  bool centersCapitals = false;
  // The rect last passed to the replaced setFrame:, before lifting; hasLayoutFrame stays false
  // until then, so a field that was never framed is never lifted.
  NSRect layoutFrame;
  bool hasLayoutFrame = false;
  // Replaced on each move to a window and null outside one, so a field holds at most one
  // interface-scale observation.
  std::unique_ptr<interface_scale::Observation> scaleObservation;
};
// Only the address of this constant is used, as the key under which FieldState is attached to a
// field.
const char kFieldKey = 0;

FieldState& state(runtime::Object& field) { return associatedState<FieldState>(field, &kFieldKey); }

UITextField& field(runtime::Object& o) { return static_cast<UITextField&>(o); }

// NSView's setFrame:, which the field's own setFrame: replaced.
runtime::Implementation<void(NSRect)>& superSetFrame() {
  // Set when installField replaces UITextField's setFrame:. Calling it bypasses the replacement,
  // so applying a lifted rect neither overwrites layoutFrame nor lifts a second time.
  static runtime::Implementation<void(NSRect)> previous;
  return previous;
}

NSRect liftedFrame(UITextField& f, NSRect rect) {
  FieldState& s = state(f);
  appkit::ViewRef superview = f.superview();
  // The pixel scale comes from the superview when there is one; in the tests the sample font lifts
  // 1.5 points at scale 2 and 2 points at scale 1.
  double lift = s.centersCapitals ? 0 : RCTTextOpticalLift(f.font(), modules::ReactView::devicePixelsPerPoint(superview ? *superview : f));
  if (lift == 0) return rect;
  rect.size.height += lift;
  // In a flipped superview y grows downward, so the top rises by lowering the origin: 0, 0, 200,
  // 24 with a lift of 1.5 becomes 0, -1.5, 200, 25.5. In an unflipped superview the added height
  // already lands at the top.
  if (!superview || superview->isFlipped()) rect.origin.y -= lift;
  return rect;
}

void setLiftedFrame(UITextField& f, NSRect rect) {
  // Equal frames are skipped, so a repeated re-application does no frame work and moves no clip
  // view.
  if (f.frame() == rect) return;
  if (superSetFrame()) superSetFrame()(f, rect);
  FieldState& s = state(f);
  // Only a frame taller than the layout frame, that is a lifted one, needs the editor realigned.
  if (!(rect.height() > s.layoutFrame.height())) return;
  appkit::TextViewRef editor = f.currentEditor();
  if (!editor) return;
  // The editor's clip view stays where the cell's line of text is in the taller field.
  auto clip = std::dynamic_pointer_cast<appkit::NSClipView>(editor->superview());
  // Only the field editor's own clip view, sitting directly in this field, is moved.
  if (!clip || clip->superview().get() != &f || !f.cell()) return;
  // Example: the clip view sits at y 9 in a 24-point unflipped field, the field grows to 25.5 and
  // the cell's title rect now starts at 10.5, so dy is 1.5 and the clip view moves to 10.5.
  double dy = f.cell()->titleRectForBounds(f.bounds()).minY() - clip->frame().minY();
  if (dy != 0) clip->setFrameOrigin({clip->frame().minX(), clip->frame().minY() + dy});
}

NSRect layoutBounds(UITextField& f) {
  FieldState& s = state(f);
  NSRect b = f.bounds();
  // Before any setFrame: the whole bounds are used.
  if (!s.hasLayoutFrame) return b;
  double height = s.layoutFrame.height();
  // In a flipped field the lift sits at the top, so the layout box starts below it: bounds 25.5
  // high with a layout height of 24 give an origin y of 1.5. Unflipped, the box already starts at
  // the bounds origin.
  if (f.isFlipped()) b.origin.y += b.height() - height;
  b.size.height = height;
  return b;
}

void applyLift(runtime::Object& o) { o.send(sel::applyOpticalLift); }

// Runs `then` after the method's previous implementation (no arguments).
void afterPlain(runtime::Class& cls, runtime::Selector<void()> selector, void (*then)(runtime::Object&)) {
  velto_runtime::ReplaceMethod(&cls, selector, [then](auto previous) {
    return runtime::Implementation<void()>([previous, then](runtime::Object& o) {
      // A missing previous implementation is skipped rather than called.
      if (previous) previous(o);
      then(o);
    });
  });
}

void installField() {
  runtime::Class& c = UITextField::runtimeClass();
  velto_runtime::ReplaceMethod(&c, appkit::sel::setFrame, [](auto previous) {
    superSetFrame() = previous;
    // Every setFrame: from outside is taken as layout's request: it is stored unlifted, and then
    // the lifted rect is applied.
    return runtime::Implementation<void(NSRect)>([](runtime::Object& o, NSRect frame) {
      FieldState& s = state(o);
      s.layoutFrame = frame;
      s.hasLayoutFrame = true;
      o.send(sel::setLiftedFrame, o.send(sel::liftedFrame, frame));
    });
  });
  c.method(sel::liftedFrame, [](runtime::Object& o, NSRect rect) { return liftedFrame(field(o), rect); });
  c.method(sel::setLiftedFrame, [](runtime::Object& o, NSRect rect) { setLiftedFrame(field(o), rect); });
  c.method(sel::applyOpticalLift, [](runtime::Object& o) {
    FieldState& s = state(o);
    // Recomputes from the stored layout frame, never from the current, already lifted frame, so
    // repeated calls lift only once.
    if (s.hasLayoutFrame) o.send(sel::setLiftedFrame, o.send(sel::liftedFrame, s.layoutFrame));
  });
  c.method(sel::setVeltoCentersCapitals, [](runtime::Object& o, bool on) {
    state(o).centersCapitals = on;
    applyLift(o);
  });
  c.method(sel::veltoCentersCapitals, [](runtime::Object& o) { return state(o).centersCapitals; });
  c.property("veltoCentersCapitals",
             [](const runtime::Object& o) { return velto::Value(state(const_cast<runtime::Object&>(o)).centersCapitals); },
             [](runtime::Object& o, const velto::Value& v) { o.send(sel::setVeltoCentersCapitals, v.isBool() && v.asBool()); });
  velto_runtime::ReplaceMethod(&c, appkit::sel::setFont, [](auto previous) {
    return runtime::Implementation<void(const appkit::FontRef&)>([previous](runtime::Object& o, const appkit::FontRef& font) {
      if (previous) previous(o, font);
      // The lift depends on the font, so it is redone after the font is set.
      applyLift(o);
    });
  });
  c.method(sel::layoutBounds, [](runtime::Object& o) { return layoutBounds(field(o)); });
  // The focus ring hugs the box layout gave, not the taller lifted frame.
  velto_runtime::ReplaceMethodWith(&c, appkit::sel::focusRingMaskBounds,
                                   [](runtime::Object& o) { return o.send(sel::layoutBounds); });
  velto_runtime::ReplaceMethodWith(&c, appkit::sel::drawFocusRingMask, [](runtime::Object& o) {
    auto& f = field(o);
    if (f.cell()) f.cell()->send(appkit::sel::drawFocusRingMaskWithFrame, o.send(sel::layoutBounds), o.shared_from_this());
  });
  velto_runtime::ReplaceMethod(&c, modules::sel::setEnableFocusRing, [](auto previous) {
    return runtime::Implementation<void(bool)>([previous](runtime::Object& o, bool on) {
      if (previous) previous(o, on);
      field(o).focusRingType = on ? appkit::NSFocusRingType::defaultType : appkit::NSFocusRingType::none;
    });
  });
  c.method(sel::interfaceScaleDidChange, [](runtime::Object& o, const runtime::Id&) { applyLift(o); });
  velto_runtime::ReplaceMethod(&c, appkit::sel::viewDidMoveToWindow, [](auto previous) {
    return runtime::Implementation<void()>([previous](runtime::Object& o) {
      if (previous) previous(o);
      FieldState& s = state(o);
      // Dropped first, so a field that leaves a window stops hearing scale changes and one that
      // re-enters never holds two observations.
      s.scaleObservation.reset();
      if (field(o).window())
        s.scaleObservation = std::make_unique<interface_scale::Observation>(
            o.shared_from_this(), [](runtime::Object& self, const foundation::Notification&) {
              self.send(sel::interfaceScaleDidChange, runtime::Id());
            });
      // A new window can mean a screen with a different scale.
      applyLift(o);
    });
  });
  // A backing change alters device pixels per point, and a new superview changes both the scale
  // source and whether the origin moves.
  afterPlain(c, appkit::sel::viewDidChangeBackingProperties, applyLift);
  afterPlain(c, appkit::sel::viewDidMoveToSuperview, applyLift);
}

SinglelineTextInputView& input(runtime::Object& o) { return static_cast<SinglelineTextInputView&>(o); }

// The other kind of field, given what the UI gave the old one, in the old one's place.
void switchField(SinglelineTextInputView& view, bool secure) {
  // For the same value the current field stays.
  if (view.useSecureTextField == secure) return;
  view.useSecureTextField = secure;
  std::shared_ptr<UITextField> old = view.backedTextInputView();
  auto next = UITextField::make(secure);
  // This goes through the replaced setFrame:, so the new field has a layout frame before
  // layoutBackedField gives it the inset one.
  next->setFrame(view.bounds());
  next->autoresizingMask = old->autoresizingMask;
  next->accessibilityElement = old->accessibilityElement;
  next->accessibilityHelp = old->accessibilityHelp;
  next->accessibilityIdentifier = old->accessibilityIdentifier;
  next->accessibilityLabel = old->accessibilityLabel;
  next->accessibilityRole = old->accessibilityRole;
  next->caretHidden = old->caretHidden;
  next->contextMenuHidden = old->contextMenuHidden;
  next->send(modules::sel::setDefaultTextAttributes, old->defaultTextAttributes());
  next->isEditable = old->isEditable;
  next->send(modules::sel::setPlaceholder, old->send(modules::sel::placeholder));
  next->send(modules::sel::setPlaceholderColor, old->placeholderColor);
  next->send(modules::sel::setSelectionColor, old->selectionColor());
  next->send(modules::sel::setCursorColor, old->cursorColor());
  next->textAlignment = old->textAlignment;
  next->setTextContainerInset(old->textContainerInset());
  // The prop lives in the old field's associated state, not on the input view, so it is carried
  // over here.
  next->send(sel::setVeltoCentersCapitals, old->send(sel::veltoCentersCapitals));
  // What the input view gave the old field stays in force: the paste types and the focus ring.
  next->send(modules::sel::setReadablePasteBoardTypes, old->readablePasteBoardTypes());
  next->send(modules::sel::setEnableFocusRing, view.enableFocusRing);
  next->setTextInputDelegate(static_cast<modules::ReactView&>(view).shared_from_this());
  next->setAttributedStringValue(old->attributedStringValue());
  // When the old field is a subview here, the new one is added relative to it and the old one is
  // removed; otherwise the new one is simply added.
  if (old->superview().get() == &view) {
    view.addSubview(next, true, old);
    old->removeFromSuperview();
  } else {
    view.addSubview(next);
  }
  view.setBackedTextInputView(next);
  view.send(sel::layoutBackedField);
}

void installInputView() {
  runtime::Class& c = SinglelineTextInputView::runtimeClass();
  c.method(sel::layoutBackedField, [](runtime::Object& o) {
    auto& view = input(o);
    const auto& f = view.backedTextInputView();
    if (!f) return;
    NSRect b = view.bounds();
    const modules::EdgeInsets& in = view.reactBorderInsets;
    // Example: bounds of 200 x 24 with insets of 2 left, right and bottom and 3 top give 2, 3,
    // 196, 19 before the field's setFrame: lifts it.
    f->setFrame(NSRect::make(b.minX() + in.left, b.minY() + in.top, b.width() - in.left - in.right,
                             b.height() - in.top - in.bottom));
  });
  velto_runtime::ReplaceMethod(&c, modules::sel::setReactBorderInsets, [](auto previous) {
    return runtime::Implementation<void(const modules::EdgeInsets&)>(
        [previous](runtime::Object& o, const modules::EdgeInsets& insets) {
          if (previous) previous(o, insets);
          // The field is reframed at once with the new insets rather than waiting for the next
          // layout.
          o.send(sel::layoutBackedField);
          input(o).setNeedsLayout(true);
        });
  });
  // Autoresizing moved the lifted field by the change; it goes back to its layout box, lifted once.
  velto_runtime::ReplaceMethod(&c, appkit::sel::resizeSubviewsWithOldSize, [](auto previous) {
    return runtime::Implementation<void(appkit::NSSize)>([previous](runtime::Object& o, appkit::NSSize old) {
      if (previous) previous(o, old);
      // setFrame: stores this fresh rect as the new layout frame, replacing the autoresized one.
      o.send(sel::layoutBackedField);
    });
  });
  velto_runtime::ReplaceMethodWith(&c, modules::sel::setUseSecureTextField,
                                   [](runtime::Object& o, bool secure) { switchField(input(o), secure); });
  velto_runtime::ReplaceMethod(&c, modules::sel::setEnableFocusRing, [](auto previous) {
    return runtime::Implementation<void(bool)>([previous](runtime::Object& o, bool on) {
      if (previous) previous(o, on);
      const auto& f = input(o).backedTextInputView();
      // Only fields that answer the selector get the setting; the field's own replacement then
      // sets its focus ring type.
      if (f && f->responds(modules::sel::setEnableFocusRing)) f->send(modules::sel::setEnableFocusRing, on);
    });
  });
}

void installProps() {
  runtime::Class& manager = modules::SinglelineTextInputViewManager::runtimeClass();
  manager.classMethod(sel::propConfigCentersCapitals, [](runtime::Object&) {
    // The key path puts the prop on the backed field, so the field's own setter stores it and
    // re-lifts.
    return std::vector<std::string>{"BOOL", "backedTextInputView.veltoCentersCapitals"};
  });
  manager.classMethod(sel::propConfigSecureTextEntry,
                      [](runtime::Object&) { return std::vector<std::string>{"BOOL", "useSecureTextField"}; });
}

}  // namespace

void install() {
  // A function-local static runs the installs once, so repeated install calls never wrap the same
  // methods twice.
  static bool installed = [] {
    installField();
    installInputView();
    installProps();
    return true;
  }();
  (void)installed;
}

}  // namespace uikit::field_lift
