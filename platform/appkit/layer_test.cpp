/*
 * Checks CALayer animation bookkeeping under CATransaction and the layer display pass, driving
 * time and passes through the main run loop of the AppKitFixture. Each test records callbacks in a
 * log or counter and checks their order as time advances.
 */
#include "platform/appkit/layer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/appkit/appkit_test_support.h"

namespace appkit {
namespace {

using namespace std::chrono_literals;
using LayerTest = AppKitFixture;

// Builds an opacity animation whose stop callback logs the tag with "finished" or "stopped"; the
// default duration of 0 lets the enclosing transaction supply its own.
AnimationRef fade(double from, double to, std::vector<std::string>& log, const std::string& tag, double duration = 0) {
  auto a = std::make_shared<CABasicAnimation>();
  a->keyPath = "opacity";
  a->fromValue = from;
  a->toValue = to;
  a->duration = duration;
  a->didStop = [&log, tag](bool finished) { log.push_back(tag + (finished ? " finished" : " stopped")); };
  return a;
}

TEST_F(LayerTest, TransactionsCompleteWhenTheirAnimationsEnd) {
  auto layer = std::make_shared<CALayer>();
  std::vector<std::string> log;
  CATransaction::begin();
  CATransaction::setAnimationDuration(0.5);
  CATransaction::setCompletionBlock([&] { log.push_back("completed"); });
  layer->opacity = 0;
  layer->addAnimation(fade(1, 0, log, "fade"), "opacity");
  CATransaction::begin();  // a nested transaction's animation counts for the outer one
  layer->addAnimation(fade(0, 1, log, "long", 2), "other");
  CATransaction::commit();
  CATransaction::commit();
  EXPECT_EQ(CATransaction::depth(), 0);
  // The zero-duration fade took the transaction's 0.5 seconds.
  EXPECT_EQ(layer->animationForKey("opacity")->duration, 0.5);
  EXPECT_EQ(layer->animationKeys(), (std::vector<std::string>{"opacity", "other"}));

  // 600 ms passes the 0.5-second fade but not the 2-second one, so only the fade has ended and
  // been removed.
  foundation::RunLoop::main().advance(600ms);
  EXPECT_EQ(log, (std::vector<std::string>{"fade finished"}));
  EXPECT_EQ(layer->animationForKey("opacity"), nullptr);
  foundation::RunLoop::main().advance(2s);
  // The completion waits for the nested transaction's 2-second animation too, so it comes last.
  EXPECT_EQ(log, (std::vector<std::string>{"fade finished", "long finished", "completed"}));
  EXPECT_EQ(layer->opacity, 0);  // the model value is what was set; animations only show
}

TEST_F(LayerTest, AReplacedOrRemovedAnimationStopsUnfinished) {
  auto layer = std::make_shared<CALayer>();
  std::vector<std::string> log;
  bool completed = false;
  CATransaction::begin();
  CATransaction::setCompletionBlock([&] { completed = true; });
  CATransaction::setDisableActions(true);
  EXPECT_TRUE(CATransaction::disableActions());
  layer->addAnimation(fade(1, 0, log, "first", 1), "opacity");
  // Adding under a key already in use stops the earlier animation unfinished.
  layer->addAnimation(fade(1, 0.5, log, "second", 1), "opacity");
  CATransaction::commit();
  // The disable flag lasts only for the transaction that set it.
  EXPECT_FALSE(CATransaction::disableActions());
  EXPECT_EQ(log, (std::vector<std::string>{"first stopped"}));
  layer->removeAllAnimations();
  EXPECT_EQ(log, (std::vector<std::string>{"first stopped", "second stopped"}));
  EXPECT_FALSE(completed);  // the transaction still waits out the durations it started
  foundation::RunLoop::main().advance(1s);
  EXPECT_TRUE(completed);
  EXPECT_EQ(log.size(), 2u);  // no late "finished" for a removed animation

  // Without a transaction the completion has nobody to wait for; contents and transforms are kept.
  auto frame = std::make_shared<runtime::Object>();
  layer->contents = frame;
  layer->transform = CATransform3D::scale(2, 2);
  EXPECT_EQ(layer->contents, frame);
  EXPECT_FALSE(layer->transform.isIdentity());
  EXPECT_EQ(layer->transform.m[0][0], 2);
  CATransaction::begin();
  bool empty = false;
  CATransaction::setCompletionBlock([&] { empty = true; });
  // With nothing to wait for, the completion runs at commit.
  CATransaction::commit();
  EXPECT_TRUE(empty);
}

TEST_F(LayerTest, LayersMarkedForDisplayAskTheirDelegateOnceInTheNextPass) {
  // A runtime class whose displayLayer counts its calls in an associated value keyed by the
  // class's address and marks the layer again.
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("LayerTestDisplayDelegate", &runtime::Object::rootClass());
    c.method(sel::displayLayer, [](runtime::Object& o, const std::shared_ptr<CALayer>& layer) {
      o.setAssociated(&cls, o.associatedOr<int>(&cls, 0) + 1);
      layer->setNeedsDisplay();  // marked while displaying: the next pass
    });
    return c;
  }();
  auto owner = std::make_shared<runtime::Object>(cls);
  auto shown = [&] { return owner->associatedOr<int>(&cls, 0); };
  auto layer = std::make_shared<CALayer>();
  layer->delegate = owner;
  auto bare = std::make_shared<CALayer>();  // no delegate: nothing to ask
  layer->setNeedsDisplay();
  layer->setNeedsDisplay();
  bare->setNeedsDisplay();
  EXPECT_EQ(shown(), 0) << "not before the pass";
  foundation::RunLoop::main().runOnce();
  // Two marks before the pass still give one call.
  EXPECT_EQ(shown(), 1);
  EXPECT_FALSE(bare->needsDisplay());
  // Marked again from inside displayLayer, the layer waits for a later pass.
  EXPECT_TRUE(layer->needsDisplay());
  layer->displayIfNeeded();
  // displayIfNeeded displays at once, without a run-loop pass.
  EXPECT_EQ(shown(), 2);
  // A delegate that has gone is never asked; the layer just stops needing display.
  owner.reset();
  runUntilIdle();
  EXPECT_FALSE(layer->needsDisplay());
}

}  // namespace
}  // namespace appkit
