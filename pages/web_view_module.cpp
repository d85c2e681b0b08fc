// VeltoWebView: the UI's page view settings, pushed into the engine page view class, its
// diagnostic counters, and its view: the engine page view, which a bundle mounts by the module's
// name with the page view props and functions every engine's page view shares.
#include "host/page_view/chromium_tab_view.h"
#include "host/page_view/velto_web_view.h"
#include "pages/module_calls.h"
#include "pages/page_view_definition.h"

namespace pages::module_calls {

namespace {

// A setter of one flag under "enabled"; the call answers null.
CallTable::Handler flag(void (*set)(bool)) {
  return answeringNull([set](const CallArgs& args) { set(args.required<bool>("enabled")); });
}

CallTable::Handler read(velto::Value (*take)()) {
  return [take](const auto&, const CallReply& reply) { reply.ok(take()); };
}

}  // namespace

Calls webView() {
  return {
      {"setDisplayMediaPicker", flag(VeltoWebView::setDisplayMediaPicker)},
      {"setPeekModifier", answeringNull([](const CallArgs& args) {
         VeltoWebView::setPeekModifier(args.required<std::string>("modifier"));
       })},
      {"setSplitLinkModifier", answeringNull([](const CallArgs& args) {
         VeltoWebView::setSplitLinkModifier(args.required<std::string>("modifier"));
       })},
      {"setPeekOtherSiteTabs", answeringNull([](const CallArgs& args) {
         VeltoWebView::setPeekOtherSiteTabs(args.required<std::vector<std::string>>("tabIds"));
       })},
      {"setSelectionPopover", flag(VeltoWebView::setSelectionPopoverEnabled)},
      {"setBlockAutoplayEverywhere", flag(VeltoWebView::setBlockAutoplayEverywhere)},
      {"setCommandScrollZoom", flag(VeltoWebView::setCommandScrollZoomEnabled)},
      {"setRiredoVeltoOpensNewTabLinks", flag(VeltoWebView::setRiredoVeltoOpensNewTabLinks)},
      {"setPopupsOpenAsTabs", flag(VeltoWebView::setPopupsOpenAsTabs)},
      {"setAutoPictureInPicture", flag(VeltoWebView::setAutoPictureInPictureEnabled)},
      {"setVideoUpscaling", flag(VeltoWebView::setVideoUpscalingEnabled)},
      {"setVideoUpscalingTestConditions", answeringNull([](const CallArgs& args) {
         velto::Value::Object conditions;
         for (const char* key : {"lowPower", "thermalPressure", "capturing"})
           if (auto on = args.optional<bool>(key)) conditions.set(key, *on);
         VeltoWebView::setVideoUpscalingTestConditions(conditions);
       })},
      {"videoUpscalingState", read(VeltoWebView::videoUpscalingState)},
      {"takeContentDrift", read(VeltoWebView::takeContentDrift)},
      {"takePageMetrics", read(VeltoWebView::takePageMetrics)},
      {"takeFirstPaintHolds", read(VeltoWebView::takeFirstPaintHolds)},
  };
}

void extendWebView(modules::ModuleDefinition& definition) {
  definition.view<ChromiumTabView>([](modules::ViewBuilder<ChromiumTabView>& v) { PageViewDefinition::of(v); });
}

}  // namespace pages::module_calls
