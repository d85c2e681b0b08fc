// Focus and input end to end, on the program with a probe that plays the user, the menu bar and
// the UI framework's text input (focus_probe.cpp): a bundle mounts an engine page view and an
// address field in a browser window. In the field, VeltoInlineCompletion writes a suggestion and
// keeps it while the typed keys agree with it. The bundle saves the field through VeltoFocus, the
// user clicks the page, a command hands focus off towards the field and the user types on; the
// bundle claims the generation and restores the field, and the keys typed meanwhile arrive there
// in order. A second handoff that nobody claims refuses what was held, with one beep and a
// "pasteRefused" report for the paste among it, and gives the page its focus back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/program_run.h"

namespace {

using ::testing::HasSubstr;
using velto_tests::Outcome;

// What every bundle here starts with after the window actions' prelude (its pause, failure and
// wait): the probe and a line of output.
constexpr const char* kHelpers = R"(
  const P = NativeModules.VeltoFocusProbe;
  const log = (what, value) => console.log(what + ' ' + JSON.stringify(value));
)";

class FocusE2E : public velto_tests::BundleTest {
 protected:
  Outcome run(const std::string& source) {
    return runBundle(VELTO_FOCUS_PROBE, velto_tests::kWindowActionsPrelude + std::string(kHelpers) + source);
  }
};

constexpr const char* kBundle = R"(
  const F = NativeModules.VeltoFocus;
  const C = NativeModules.VeltoInlineCompletion;
  const PAGE = 2, FIELD = 3;
  const refusals = [];
  new NativeEventEmitter(NativeModules.VeltoShell).addListener('onAppEvent', (e) => {
    if (e.type === 'pasteRefused') refusals.push(e.reason + ' dropped ' + e.dropped + ' gate ' + e.gateOpen);
  });
  AppRegistry.registerRunnable('main', ({ rootTag }) => {
    UIManager.createView(PAGE, 'VeltoWebView', rootTag, {
      url: 'https://a.test/', profile: '', tabId: 't1', style: { left: 0, top: 40, right: 0, bottom: 0 },
    });
    UIManager.createView(FIELD, 'VeltoFocusProbe', rootTag, { style: { left: 0, top: 0, width: 300, height: 30 } });
    UIManager.setChildren(rootTag, [PAGE, FIELD]);
  });
  setTimeout(() => fail('timed out'), 25000);
  (async () => {
    const number = await P.openWindow('w1');
    await until(async () => await P.activate(number), 'the window key');
    await until(async () => await P.focusField(FIELD), 'the field in the window');
    await P.type('wea');
    await pause(50);
    await C.keepWhileTyping(FIELD, true);
    log('complete', await C.complete(FIELD, 'wea', 'ther'));
    log('again', await C.complete(FIELD, 'wea', 'ther'));
    await P.type('th');
    await pause(50);
    log('kept', await P.fieldState(FIELD));
    log('taken', C.takeKept(FIELD, 5, 7));
    log('taken twice', C.takeKept(FIELD, 5, 7));

    const token = await F.saveKeyResponder('w1');
    log('saved', token > 0);
    await until(async () => (await P.focusPage(number)) === 'RenderWidgetHostViewCocoa', 'the page focused');
    const generation = await P.command(number);
    log('handoff', generation > 0);
    log('page after the command', await P.firstResponder(number));
    await P.type('er');
    await pause(100);
    log('held', (await P.fieldState(FIELD)).text);
    F.claimFocus(generation, FIELD);
    log('restored', await F.restoreKeyResponder(token));
    await until(async () => (await P.fieldState(FIELD)).selection[0] === 7, 'the held keys in the field');
    log('delivered', await P.fieldState(FIELD));
    const counts = F.takeFocusHandoffCounts();
    log('counts', counts['']);

    await P.focusPage(number);
    const beeps = await P.beeps();
    const second = await P.command(number);
    log('menu paste deferred', await P.menuPaste());
    await P.type('zz');
    await pause(3400);
    log('refused', refusals);
    log('beeps', (await P.beeps()) - beeps);
    log('focus after the deadline', await P.firstResponder(number));
    log('field untouched', (await P.fieldState(FIELD)).text);
    log('second', second === generation + 1);
    __platform.exit(0);
  })().catch((e) => fail('run ' + (e.code || e)));
)";

TEST_F(FocusE2E, KeysTypedDuringAHandoffReachTheClaimedFieldInOrderOrAreRefusedWithABeepAndAReport) {
  Outcome outcome = run(kBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.out,
            "complete 2\n"
            "again 1\n"
            "kept {\"text\":\"weather\",\"selection\":[5,2],\"focused\":true}\n"
            "taken [\"weath\",\"er\"]\n"
            "taken twice []\n"
            "saved true\n"
            "handoff true\n"
            "page after the command \"none\"\n"
            "held \"weather\"\n"
            "restored true\n"
            // "e" still agrees with the suggestion and is kept; "r", its last character, settles it.
            "delivered {\"text\":\"weather\",\"selection\":[7,0],\"focused\":true}\n"
            "counts {\"delivered\":1,\"pickupUnder400ms\":1}\n"
            "menu paste deferred true\n"
            "refused [\"deadline dropped 3 gate true\"]\n"
            "beeps 1\n"
            "focus after the deadline \"RenderWidgetHostViewCocoa\"\n"
            "field untouched \"weather\"\n"
            "second true\n")
      << outcome.err;
}

}  // namespace

// Window drags end to end: a drag region across the top of a browser window (reaching below the
// title-bar band) with the address field in front of it. The window server owns presses on the
// open band and not on the field; a press below the band is the app's, which asks the system to
// drag and hears it end after the release, or takes it over while the button is held; a double
// click zooms the window under the user's setting, or tells the UI when the region handles it;
// a clickable region tells the UI of its click.
namespace {

constexpr const char* kDragBundle = R"(
  const REGION = 4, FIELD = 3;
  const drags = [];
  new NativeEventEmitter(NativeModules.VeltoShell).addListener('onAppEvent', (e) => {
    if (e.type.startsWith('windowDrag')) drags.push(e.type + (typeof e.epoch === 'string' ? ' stamped' : ''));
  });
  const regionEvents = [];
  const on = (name) => () => regionEvents.push(name);
  AppRegistry.registerRunnable('main', ({ rootTag }) => {
    UIManager.createView(REGION, 'VeltoAppWindows', rootTag, {
      style: { left: 0, top: 0, right: 0, height: 60 },
      onRegionDoubleClick: on('onRegionDoubleClick'), onRegionClick: on('onRegionClick'),
    });
    UIManager.createView(FIELD, 'VeltoFocusProbe', rootTag, { style: { left: 0, top: 0, width: 100, height: 24 } });
    UIManager.setChildren(rootTag, [REGION, FIELD]);
  });
  setTimeout(() => fail('timed out'), 25000);
  (async () => {
    const number = await P.openWindow('w1');
    await until(async () => await P.activate(number), 'the window key');
    await until(async () => (await P.dragCounts()).rebuilt, 'the first rebuild');
    log('server owns the open band', await P.serverOwnsPress(number, 400, 10));
    log('server owns the field', await P.serverOwnsPress(number, 50, 10));
    log('server owns below the band', await P.serverOwnsPress(number, 400, 45));

    const before = (await P.dragCounts()).systemDrags;
    await P.click(number, 400, 10, 1);
    await pause(100);
    log('a press the window server owns', { events: drags.splice(0), systemDrags: (await P.dragCounts()).systemDrags - before });

    await P.click(number, 400, 45, 1);
    await pause(100);
    log('a press below the band, released', drags.splice(0));
    await P.hold(number, 400, 45);
    await pause(100);
    log('a press below the band, held', drags.splice(0));
    await P.release(number, 400, 45);
    await pause(100);

    await P.click(number, 400, 10, 1);
    await P.click(number, 400, 10, 2);
    await pause(100);
    log('double click', await P.windowState(number));
    UIManager.updateView(REGION, 'VeltoAppWindows', { titleBarDoubleClick: false });
    await pause(50);
    await P.click(number, 400, 10, 1);
    await P.click(number, 400, 10, 2);
    await pause(100);
    log('double click handled by the UI', { state: await P.windowState(number), events: regionEvents.splice(0) });
    UIManager.updateView(REGION, 'VeltoAppWindows', { clickable: true });
    await pause(50);
    await P.click(number, 400, 10, 1);
    await pause(100);
    log('clickable', regionEvents.splice(0));
    __platform.exit(0);
  })().catch((e) => fail('run ' + (e.code || e)));
)";

TEST_F(FocusE2E, DragRegionsLetTheWindowServerOrTheAppMoveTheWindowAndRunTheTitleBarDoubleClick) {
  Outcome outcome = run(kDragBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.out,
            "server owns the open band true\n"
            "server owns the field false\n"
            "server owns below the band false\n"
            "a press the window server owns {\"events\":[],\"systemDrags\":0}\n"
            "a press below the band, released [\"windowDragNative stamped\"]\n"
            "a press below the band, held [\"windowDragTakeover stamped\"]\n"
            "double click {\"zoomed\":true,\"miniaturized\":false}\n"
            "double click handled by the UI {\"state\":{\"zoomed\":true,\"miniaturized\":false},"
            "\"events\":[\"onRegionDoubleClick\"]}\n"
            "clickable [\"onRegionClick\"]\n")
      << outcome.err;
}

}  // namespace
