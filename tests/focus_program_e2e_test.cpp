// Focus and input in the program as a user runs it: a bundle run by the browser program itself (no
// probe module) opens a browser window and mounts an engine page view and the UI's own address
// field in it, then plays the user through the test instance's window actions. In the field,
// VeltoInlineCompletion writes a suggestion and keeps it while the typed keys agree with it. The
// bundle saves the field through VeltoFocus, the user goes to a page, which takes focus once it
// loads, the address-field shortcut hands focus off towards the UI with a generation on its
// "onCommand", and the bundle claims it and restores the field. A second handoff that nobody claims refuses the paste chosen meanwhile with
// a "pasteRefused" report and gives the page its focus back. The bundle prints what it sees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "tests/program_run.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velto_tests::Outcome;

using FocusProgram = velto_tests::BundleTest;

constexpr const char* kBundle = R"JS(
const F = NativeModules.VeltoFocus;
const C = NativeModules.VeltoInlineCompletion;
const PAGE = 20, FIELD = 21;
const log = (what, value) => console.log(what + ' ' + JSON.stringify(value));
const commands = [];
new NativeEventEmitter(NativeModules.VeltoMenus).addListener('onCommand', (e) => commands.push(e));
const refusals = [];
new NativeEventEmitter(NativeModules.VeltoShell).addListener('onAppEvent', (e) => {
  if (e.type === 'pasteRefused') refusals.push(e.reason + ' dropped ' + e.dropped + ' gate ' + e.gateOpen);
});
setTimeout(() => fail('timed out'), 25000);
const COMMAND = 1 << 20;
AppRegistry.registerRunnable('main', async ({ rootTag }) => {
  try {
    UIManager.createView(PAGE, 'VeltoWebView', rootTag, {
      url: 'https://a.test/', profile: '', tabId: 't1', visible: true, selected: true, style: { left: 0, top: 60, width: 600, height: 300 },
    });
    UIManager.createView(FIELD, 'RCTSinglelineTextInputView', rootTag, {
      style: { left: 20, top: 10, width: 300, height: 24 }, pastedTypes: ['string'],
    });
    UIManager.setChildren(rootTag, [PAGE, FIELD]);
    let window = 0;
    await until(async () => {
      const listed = JSON.parse(await NativeModules.VeltoWindows.call('list', '', '{}'));
      window = listed.length > 0 ? listed[0].window : 0;
      return window > 0;
    }, 'the window');
    const responder = () => dev(window, 'responder');
    await dev(window, 'fakeAppActive:1');
    await dev(window, 'click:100,22');
    await until(async () => String(await responder()).startsWith('RCTUIPlainPasteFieldEditor'), 'the field editing');
    log('field', await responder());

    await dev(window, 'type:wea');
    await C.keepWhileTyping(FIELD, true);
    log('complete', await C.complete(FIELD, 'wea', 'ther'));
    log('again', await C.complete(FIELD, 'wea', 'ther'));
    await dev(window, 'type:th');
    log('taken', C.takeKept(FIELD, 5, 7));
    log('taken twice', C.takeKept(FIELD, 5, 7));

    const token = await F.saveKeyResponder('main');
    log('saved', token > 0);
    // The user goes to a page from the field: the page loads and takes focus.
    UIManager.dispatchViewManagerCommand(PAGE, 'loadUrl', ['https://b.test/', true]);
    await until(async () => String(await responder()).startsWith('RenderWidgetHostViewCocoa'), 'the page focused');
    log('page', await responder());
    log('key', await dev(window, 'keys:' + COMMAND + ':l:37'));
    await until(async () => commands.length > 0, 'the command');
    const first = commands.splice(0)[0];
    log('command', first.command + ' generation ' + (first.focusGeneration > 0));
    log('after the command', await responder());
    F.claimFocus(first.focusGeneration, FIELD);
    log('restored', await F.restoreKeyResponder(token));
    log('back in the field', await responder());
    await pause(100);
    log('counts', F.takeFocusHandoffCounts()['']);

    UIManager.dispatchViewManagerCommand(PAGE, 'loadUrl', ['https://c.test/', true]);
    await until(async () => String(await responder()).startsWith('RenderWidgetHostViewCocoa'), 'the page focused again');
    await dev(window, 'keys:' + COMMAND + ':l:37');
    await until(async () => commands.length > 0, 'the second command');
    const second = commands.splice(0)[0];
    log('second generation', second.focusGeneration === first.focusGeneration + 1);
    log('paste', await dev(window, 'keys:' + COMMAND + ':v:9'));
    await until(async () => refusals.length > 0, 'the refusal');
    log('refused', refusals);
    await until(async () => String(await responder()).startsWith('RenderWidgetHostViewCocoa'), 'the page given back');
    log('focus after the deadline', await responder());
    __platform.exit(0);
  } catch (e) {
    fail('run ' + (e.code || e) + ' ' + e.message);
  }
});
NativeModules.VeltoAppWindows.openWindow('main', { kind: 'browser', title: 'Focus' });
)JS";

TEST_F(FocusProgram, FocusMovesFromTheAddressFieldToThePageAndBackAndInlineCompletionKeepsItsSuggestion) {
  Outcome outcome = runBundle(VELTO_PROGRAM, std::string(velto_tests::kWindowActionsPrelude) + kBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const std::string& out = outcome.out;
  EXPECT_THAT(out, HasSubstr("complete 2\nagain 1\n"));
  // "t" and "h" agree with the suggestion: they are kept, and the UI takes them back once.
  EXPECT_THAT(out, HasSubstr("taken [\"weath\",\"er\"]\ntaken twice []\n"));
  EXPECT_THAT(out, HasSubstr("saved true\n"));
  EXPECT_THAT(out, HasSubstr("page \"RenderWidgetHostViewCocoa < "));
  // The address-field shortcut takes focus from the page and carries the handoff's generation.
  EXPECT_THAT(out, HasSubstr("command \"focusCommandBar generation true\"\nafter the command \"\"\n"));
  EXPECT_THAT(out, HasSubstr("restored true\nback in the field \"RCTUIPlainPasteFieldEditor"));
  EXPECT_THAT(out, HasSubstr("counts {\"delivered\":1,\"pickupUnder400ms\":1}\n"));
  EXPECT_THAT(out, HasSubstr("second generation true\n"));
  // Nobody claims the second handoff: the paste chosen meanwhile is refused with a report.
  EXPECT_THAT(out, HasSubstr("refused [\"deadline dropped 1 gate true\"]\n"));
  EXPECT_THAT(out, HasSubstr("focus after the deadline \"RenderWidgetHostViewCocoa"));
  EXPECT_THAT(out, Not(HasSubstr("failed")));
}

}  // namespace
