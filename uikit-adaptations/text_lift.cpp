/*
 * Moves the inner text view of a Text view vertically by an optical lift worked out from the text
 * that layout hands it. The wrapped text-storage setter stores the content frame and works out the
 * optical font from the first layout manager and its first container. While capitals are centred
 * it instead marks that font as still to be worked out. The lift is reapplied on backing-property
 * changes, on moving into a window, on interface-scale notifications while in a window, and when
 * centring is turned off. State lives in associated values keyed by the addresses of four separate
 * constants, and hit testing maps points through the lifted inner view.
 */
#include "uikit-adaptations/text_lift.h"

#include <memory>

#include "platform/modules/text_view.h"
#include "platform/runtime/replace_method.h"
#include "uikit-adaptations/interface_scale.h"
#include "uikit-adaptations/optical_lift.h"
#include "uikit-adaptations/text_optical_font.h"

namespace uikit::text_lift {
namespace {

using appkit::NSRect;
using modules::RCTTextView;

// The fields the lift adds to the view.
const char kCentersCapitalsKey = 0;   // _veltoCentersCapitals
const char kOpticalFontKey = 0;       // _veltoOpticalFont
const char kNeedsUpdateKey = 0;       // _veltoOpticalFontNeedsUpdate
const char kScaleObservationKey = 0;  // _veltoScaleObservation

// Counts every computeOpticalFont call across all views; it is read only through
// testing::opticalFontComputations.
unsigned long computations = 0;

// An unset value reads as false, so text is lifted unless the prop turns centring on.
bool centersCapitals(const runtime::Object& view) { return view.associatedOr<bool>(&kCentersCapitalsKey, false); }

// Stores the result and clears the pending flag together, so a stored font and a pending update
// never hold at once after this runs.
void computeOpticalFont(RCTTextView& view, const appkit::NSAttributedString& text, appkit::NSLayoutManager* manager,
                        appkit::NSTextContainer* container, unsigned long inlineViews) {
  ++computations;
  view.setAssociated(&kOpticalFontKey, RCTTextOpticalFont(text, manager, container, inlineViews));
  view.setAssociated(&kNeedsUpdateKey, false);
}

NSRect liftedContentFrame(RCTTextView& view) {
  NSRect frame = view.contentFrame();
  if (centersCapitals(view)) return frame;
  double lift = RCTTextOpticalLift(opticalFont(view), modules::ReactView::devicePixelsPerPoint(view));
  // A flipped view's y grows downward, so lifting subtracts; e.g. a content y of 2 with a lift of
  // 1.5 gives an inner y of 0.5.
  frame.origin.y += view.isFlipped() ? -lift : lift;
  return frame;
}

void observeInterfaceScale(RCTTextView& view) {
  // The old observation is dropped first, so a view never holds two; outside a window it holds
  // none and ignores scale changes.
  view.setAssociated(&kScaleObservationKey, std::any());  // the previous observation ends
  if (!view.window()) return;
  // Ends when dropped: with the view, or when replaced.
  view.setAssociated(&kScaleObservationKey,
                     std::make_shared<interface_scale::Observation>(
                         view.ReactView::shared_from_this(), [](runtime::Object& self, const foundation::Notification& n) {
                           // The notification becomes a message, so scale changes relift through
                           // kApplyOpticalLift like every other trigger.
                           self.send(kInterfaceScaleDidChange, n);
                         }));
}

}  // namespace

appkit::FontRef opticalFont(const RCTTextView& view) {
  return view.associatedOr<appkit::FontRef>(&kOpticalFontKey, nullptr);
}

bool opticalFontNeedsUpdate(const RCTTextView& view) { return view.associatedOr<bool>(&kNeedsUpdateKey, false); }

void install() {
  static bool installed = [] {
    runtime::Class& cls = RCTTextView::runtimeClass();
    auto self = [](runtime::Object& o) -> RCTTextView& { return static_cast<RCTTextView&>(o); };

    cls.method(kVeltoCentersCapitals, [](runtime::Object& o) { return centersCapitals(o); });
    cls.method(kSetVeltoCentersCapitals, [self](runtime::Object& o, bool centers) {
      // The same value returns early, with no computation, no change notice and no relift, so
      // repeating the prop costs nothing.
      if (centers == centersCapitals(o)) return;
      o.setAssociated(&kCentersCapitalsKey, centers);
      RCTTextView& view = self(o);
      // A computation that was skipped while centring was on runs now, from the inner text view's
      // storage, layout manager and container, with the descendant views counted as inline views.
      if (!centers && opticalFontNeedsUpdate(view)) {
        const auto& inner = *view.textView();
        computeOpticalFont(view, *inner.textStorage(), inner.layoutManager().get(), inner.textContainer().get(),
                           view.descendantViews().size());
      }
      o.didChangeValue("veltoCentersCapitals");
      o.send(kApplyOpticalLift);
    });
    cls.property(
        "veltoCentersCapitals", [](const runtime::Object& o) { return velto::Value(centersCapitals(o)); },
        [](runtime::Object& o, const velto::Value& v) {
          // Non-boolean values count as true only when they are numbers other than zero.
          o.send(kSetVeltoCentersCapitals, v.isBool() ? v.asBool() : v.isNumber() && v.asDouble() != 0);
        });
    cls.method(kLiftedContentFrame, [self](runtime::Object& o) { return liftedContentFrame(self(o)); });
    cls.method(kApplyOpticalLift, [self](runtime::Object& o) {
      RCTTextView& view = self(o);
      NSRect lifted = o.send(kLiftedContentFrame);
      // The frame is set only when it differs, so repeated triggers leave an already lifted view
      // alone.
      if (view.textView()->frame() != lifted) view.textView()->setFrame(lifted);
    });
    cls.method(kInterfaceScaleDidChange, [](runtime::Object& o, const appkit::NSNotification&) {
      o.send(kApplyOpticalLift);
    });

    // Layout's text: the optical font is worked out from it (or left for later while capitals are
    // centred) and the inner text view takes the lifted frame.
    velto_runtime::ReplaceMethodWith(
        &cls, modules::sel::setTextStorageContentFrameDescendantViews,
        [self](runtime::Object& o, const appkit::TextStorageRef& storage, NSRect contentFrame,
               const std::vector<appkit::ViewRef>& views) {
          RCTTextView& view = self(o);
          // The content frame is stored first because liftedContentFrame, sent below, starts from
          // it.
          view.setContentFrame(contentFrame);
          if (!centersCapitals(o)) {
            appkit::NSLayoutManager* manager = nullptr;
            appkit::NSTextContainer* container = nullptr;
            // Missing storage, or storage without layout managers, leaves the manager and
            // container null and computes from an empty string.
            auto managers = storage ? appkit::NSLayoutManager::layoutManagersOf(*storage)
                                    : std::vector<appkit::LayoutManagerRef>{};
            if (!managers.empty()) {
              manager = managers.front().get();
              if (!manager->textContainers().empty()) container = manager->textContainers().front().get();
            }
            computeOpticalFont(view, storage ? *storage : appkit::NSAttributedString(), manager, container,
                               views.size());
          } else {
            // Centring clears the font and marks the work pending, so turning centring off later
            // computes it once through setVeltoCentersCapitals.
            o.setAssociated(&kOpticalFontKey, appkit::FontRef());
            o.setAssociated(&kNeedsUpdateKey, true);
          }
          // The view gets the lifted frame for its inner text view, while the stored content frame
          // stays unlifted.
          view.takeTextStorage(storage, o.send(kLiftedContentFrame), views);
        });

    velto_runtime::ReplaceMethod(&cls, appkit::sel::viewDidChangeBackingProperties,
                                 [](const runtime::Implementation<void()>& previous) {
                                   return [previous](runtime::Object& o) {
                                     // previous runs first, so the relift reads the view's new
                                     // backing properties.
                                     previous(o);
                                     o.send(kApplyOpticalLift);
                                   };
                                 });

    velto_runtime::ReplaceMethod(&cls, modules::sel::didMoveToWindow,
                                 [self](const runtime::Implementation<void()>& previous) {
                                   return [previous, self](runtime::Object& o) {
                                     previous(o);
                                     RCTTextView& view = self(o);
                                     observeInterfaceScale(view);
                                     // The relift and redisplay happen only in a window and with
                                     // non-empty text; the observation above is renewed in every
                                     // case.
                                     if (view.window() && view.textStorage() && view.textStorage()->length() > 0) {
                                       o.send(kApplyOpticalLift);
                                       view.setNeedsDisplay();
                                     }
                                   };
                                 });

    // The nested Text under a point is found where the inner text view shows it.
    velto_runtime::ReplaceMethod(&cls, modules::sel::reactTagAtPoint,
                                 [self](const runtime::Implementation<int64_t(appkit::NSPoint)>& previous) {
                                   return [previous, self](runtime::Object& o, appkit::NSPoint point) {
                                     RCTTextView& view = self(o);
                                     appkit::NSPoint inner = view.convertPointToView(point, view.textView().get());
                                     // The framework measures from the content frame's origin.
                                     NSRect content = view.contentFrame();
                                     // previous measures from the content frame's origin, so the
                                     // point in the inner view is shifted back by that origin.
                                     return previous(o, appkit::NSPoint{inner.x + content.minX(), inner.y + content.minY()});
                                   };
                                 });

    // The UI's prop, on the Text's view manager.
    modules::RCTTextViewManager::runtimeClass().metaclass().method(
        runtime::Selector<std::vector<std::string>()>("propConfig_veltoCentersCapitals"),
        [](runtime::Object&) { return std::vector<std::string>{"BOOL"}; });
    return true;
  }();
  (void)installed;
}

namespace testing {
unsigned long opticalFontComputations() { return computations; }
}  // namespace testing

}  // namespace uikit::text_lift
