/*
 * Builds the definition of the "VeltoSwipe" module and the SwipeArea view it exports. The three
 * pager commands run on the main queue, look up a live pager by key, and resolve to the pager
 * call's boolean, so an unknown key and a refused move both answer false. Haptics are posted to
 * the main queue and play after the call returns. pagerState answers synchronously from the
 * snapshot table. The two dev functions give fixed replies.
 */
#include "pages/swipe_module.h"

#include "host/page_view/pager.h"
#include "host/page_view/swipe.h"
#include "host/page_view/swipe_area.h"
#include "platform/foundation/dispatch.h"

namespace {

using Order = std::optional<std::vector<std::string>>;

}  // namespace

modules::ModuleDefinition SwipeModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoSwipe");
  // Called on the UI's thread: the feedback plays on the main queue.
  d.function("haptic", [](std::string kind) {
    // The kind is moved into the block, and the function returns before the feedback plays.
    dispatch::Queue::main().async([kind = std::move(kind)] { VeltoSwipe::performHaptic(kind); });
  });
  // Order is nullopt when the caller passes null, and it goes to the pager unchanged.
  d.asyncFunction("switchPager", dispatch::Queue::main(), [](std::string key, int64_t index, Order order) {
    auto pager = Pager::existing(key);
    // With no pager under the key, this answers false and never calls the pager.
    return pager && pager->switchTo(index, order);
  });
  // Unlike switchPager and stepPager, selectPager requires an order list.
  d.asyncFunction("selectPager", dispatch::Queue::main(),
                  [](std::string key, std::string id, std::vector<std::string> order) {
                    auto pager = Pager::existing(key);
                    return pager && pager->select(id, order);
                  });
  d.asyncFunction("stepPager", dispatch::Queue::main(), [](std::string key, int64_t delta, bool wrap, Order order) {
    auto pager = Pager::existing(key);
    return pager && pager->step(delta, wrap, order);
  });
  // Called on the UI's thread: reads the snapshot table under its lock and nothing else.
  d.function("pagerState", [](std::string key) { return Pager::snapshot(key).value_or(velto::Value()); });
  // The key is ignored and the promise resolves null.
  d.asyncFunction("devPagerState", dispatch::Queue::main(), [](std::string) { return velto::Value(); });
  d.asyncFunction("devSimulate", dispatch::Queue::main(),
                  [](double, double, int64_t, std::vector<velto::Value::Object>, bool) {
                    return velto::Value(velto::Value::Object{{"error", "DEV builds only"}});
                  });
  d.view<SwipeArea>([](modules::ViewBuilder<SwipeArea>& v) {
    v.events({"onSwipe", "onPagerPosition", "onPagerState"});
    // A null prop reaches each setter as nullopt.
    v.prop("canSwipeBack", [](SwipeArea& area, std::optional<bool> on) { area.setCanSwipeBack(on); });
    v.prop("canSwipeForward", [](SwipeArea& area, std::optional<bool> on) { area.setCanSwipeForward(on); });
    v.prop("tracksUnavailableDirections",
           [](SwipeArea& area, std::optional<bool> on) { area.setTracksUnavailableDirections(on); });
    v.prop("allowsVerticalMotion", [](SwipeArea& area, std::optional<bool> on) { area.setAllowsVerticalMotion(on); });
    v.prop("isPager", [](SwipeArea& area, std::optional<bool> on) { area.setIsPager(on); });
    // A null config reaches setNativePager as nullopt, which lets the area's pager go.
    v.prop("nativePager",
           [](SwipeArea& area, std::optional<PagerConfig> config) { area.setNativePager(config); });
    v.asyncFunction("devLocate", [](SwipeArea& area) { return area.devLocate(); });
  });
  return d;
}
