// The UI toolkit's adaptations end to end: a bundle run by the program (with the test-only
// VeltoToolkitProbe module of ui_toolkit_probe.cpp) mounts the UI's own views in a browser
// window, and the probe plays the user through appkit::testing: the pointer hovers one view and
// moves on, a right press whose release never comes is followed by another, a menu opens from the
// keyboard over a held press, a view glides to a new place under a layout animation, a wheel
// turns over a clear view lying on a wheel area, and HTML copied from a page is pasted into the
// UI's plain-text input and undone, and Return, which the input declared, reaches the UI. The bundle prints what the view tree shows after each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/program_run.h"

namespace {

using ::testing::HasSubstr;
using velto_tests::Outcome;

class UIToolkit : public velto_tests::BundleTest {
 protected:
  Outcome run(const std::string& source) { return runBundle(VELTO_UI_TOOLKIT_PROBE, source); }
};

constexpr const char* kBundle = R"JS(
const probe = NativeModules.VeltoToolkitProbe;
const at = (left, top, width, height) => ({ left, top, width, height });
const on = (name) => (e) => console.log('event ' + e.target + ' ' + name);
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
AppRegistry.registerRunnable('main', async ({ rootTag }) => {
  UIManager.createView(10, 'RCTView', rootTag, { style: at(20, 20, 100, 100), onMouseEnter: on('onMouseEnter'),
                                                 onMouseLeave: on('onMouseLeave') });
  UIManager.createView(11, 'RCTView', rootTag, { style: at(140, 20, 100, 100) });
  UIManager.createView(12, 'VeltoWheelArea', rootTag, { style: at(260, 20, 100, 100), onStep: on('onStep') });
  UIManager.createView(13, 'RCTView', rootTag, { style: { ...at(260, 20, 100, 100), opacity: 0.005 } });
  UIManager.createView(14, 'RCTView', rootTag, { style: { ...at(20, 160, 100, 40), backgroundColor: '#3060ff' } });
  UIManager.setChildren(rootTag, [10, 11, 12, 13, 14]);
  await wait(100);

  await probe.movePointer(10, 50, 50);
  await wait(50);
  await probe.movePointer(11, 50, 50);
  await wait(50);
  console.log('hover done');

  await probe.press(11, 1);
  await wait(50);
  await probe.press(11, 1);
  await wait(50);
  console.log('after presses ' + JSON.stringify(await probe.touches(11)));
  await probe.openMenu();
  await wait(50);
  console.log('after menu ' + JSON.stringify(await probe.touches(11)));

  await probe.addColumn(12);
  await NativeModules.VeltoWheelArea.steerScroll(12, -100, 0, 200, true, true);
  await probe.wheel(13, 50, 50);
  await wait(100);
  console.log('wheel done');
  console.log('clear view hit ' + (await probe.hitAtCentreOf(13) === 13));

  UIManager.configureNextLayoutAnimation({ duration: 400, update: { type: 'linear' } });
  UIManager.updateView(14, 'RCTView', { style: { left: 220 } });
  await wait(30);
  const keys = await probe.animationKeys(14);
  console.log('glide keys ' + keys.filter((k) => k.startsWith('velto.glide.')).map((k) => k.replace(/\.\d+\./, '.N.')).join(','));
  console.log('hit while gliding ' + (await probe.hitAtCentreOf(14) === 14));
  await wait(600);
  console.log('hit after the glide ' + (await probe.hitAtCentreOf(14) === 14));

  UIManager.createView(15, 'RCTSinglelineTextInputView', rootTag, { style: at(20, 220, 200, 24), text: 'Say: ',
                                                                     pastedTypes: ['string'], validKeysDown: ['Enter'],
                                                                     onKeyDown: on('onKeyDown') });
  UIManager.setChildren(rootTag, [10, 11, 12, 13, 14, 15]);
  await wait(50);
  const paste = await probe.pasteHTMLInto(15, '<html><head><title>Page</title><style>p { color: red }</style></head>' +
    '<body><p>Copied from</p>\n<p>a <b>page</b></p><script>track()</script></body></html>');
  console.log('pasted with ' + paste.editor + ' [' + paste.pasted + '] undone [' + paste.undone + ']');
  await probe.pressReturn(15);
  await wait(50);
  console.log('editing after Return ' + (await probe.editing(15)));
  __platform.exit(0);
});
probe.openWindow('toolkit-window').then((n) => console.log('window ' + (n > 0)));
setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 20000);
)JS";

TEST_F(UIToolkit, TheProgramsViewsHoverReleaseGlideRouteWheelsAndPastePlainText) {
  Outcome outcome = run(kBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const std::string& out = outcome.out;
  EXPECT_THAT(out, HasSubstr("window true\n"));
  // Hover: one enter, then the leave when the pointer moves on; nothing else.
  auto hoverPart = out.substr(0, out.find("hover done"));
  EXPECT_THAT(hoverPart, HasSubstr("event 10 onMouseEnter\nevent 10 onMouseLeave\n"));
  // The second press cancels the first, whose release never came; the menu cancels the second.
  EXPECT_THAT(out, HasSubstr("after presses {\"touches\":[\"start 11\",\"cancel 11\",\"start 11\"],"
                             "\"cancelledWithoutRelease\":1}\n"));
  EXPECT_THAT(out, HasSubstr("after menu {\"touches\":[\"start 11\",\"cancel 11\",\"start 11\",\"cancel 11\"],"
                             "\"cancelledWithoutRelease\":2}\n"));
  // The clear view takes no wheel: the wheel area under it steps.
  auto wheelPart = out.substr(0, out.find("wheel done"));
  EXPECT_THAT(wheelPart, HasSubstr("event 12 onStep\n"));
  EXPECT_THAT(out, HasSubstr("clear view hit false\n"));
  // The glide: an additive move on the layer, no hit while drawn away, a hit once it arrived.
  EXPECT_THAT(out, HasSubstr("glide keys velto.glide.N.position\n"));
  EXPECT_THAT(out, HasSubstr("hit while gliding false\n"));
  EXPECT_THAT(out, HasSubstr("hit after the glide true\n"));
  // Copied HTML pastes into the UI's input, through its own field editor, as one plain line
  // without its head, style or script over the text editing selected; undo takes it back.
  EXPECT_THAT(out, HasSubstr("pasted with RCTUIPlainPasteFieldEditor [Copied from a page] undone [Say: ]\n"));
  // The input declared Enter: Return goes to the UI and editing goes on.
  EXPECT_THAT(out, HasSubstr("event 15 onKeyDown\nediting after Return true\n"));
}

// The text looks: a Text with lowercase is lifted and one with "veltoCentersCapitals" is not, the
// single-line field grows upward by its lift, a dashed border is an image at the window's backing
// scale, and when the user zooms the UI the lifts, the border and the image follow the new
// density; Return in a multi-line input that declared Enter goes to the UI instead of the text.
constexpr const char* kLooksBundle = R"JS(
const probe = NativeModules.VeltoToolkitProbe;
const at = (left, top, width, height) => ({ left, top, width, height });
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const show = async (name, tag) => console.log(name + ' ' + JSON.stringify(await probe.looks(tag)));
AppRegistry.registerRunnable('main', async ({ rootTag }) => {
  UIManager.createView(20, 'RCTText', rootTag, { style: at(20, 10, 200, 30), text: 'Hello world', fontSize: 20,
                                                 fontFamily: 'DejaVu Sans' });
  UIManager.createView(21, 'RCTText', rootTag, { style: at(20, 45, 200, 30), text: 'Hello world', fontSize: 20,
                                                 fontFamily: 'DejaVu Sans', veltoCentersCapitals: true });
  UIManager.createView(22, 'RCTSinglelineTextInputView', rootTag, { style: at(20, 80, 200, 30), text: 'CAPS',
                                                                    fontSize: 20, fontFamily: 'DejaVu Sans' });
  UIManager.createView(23, 'RCTView', rootTag, { style: { ...at(20, 120, 100, 40), borderWidth: 2,
                                                          borderColor: '#ff0000', borderStyle: 'dashed' } });
  UIManager.createView(24, 'RCTImageView', rootTag, { style: at(140, 120, 40, 40),
                                                      source: [{ uri: 'file:///nowhere/a.png', width: 40, height: 40 }] });
  UIManager.createView(25, 'RCTMultilineTextInputView', rootTag, { style: at(20, 180, 200, 60), text: 'Note',
                                                                   validKeysDown: ['Enter'],
                                                                   onKeyDown: (e) => console.log('event 25 onKeyDown') });
  UIManager.setChildren(rootTag, [20, 21, 22, 23, 24, 25]);
  await wait(200);
  await show('text', 20);
  await show('centred text', 21);
  await show('field', 22);
  await show('border', 23);
  const reloadsBefore = (await probe.looks(24)).reloads;
  console.log('zoomed to ' + (await probe.setInterfaceScale(1.5)));
  await wait(200);
  await show('zoomed text', 20);
  await show('zoomed field', 22);
  await show('zoomed border', 23);
  console.log('image reloaded ' + ((await probe.looks(24)).reloads > reloadsBefore));
  console.log('multi-line after Return [' + (await probe.returnInMultiline(25)) + ']');
  await wait(50);
  __platform.exit(0);
});
probe.openWindow('looks-window').then((n) => console.log('window ' + (n > 0)));
setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 20000);
)JS";

TEST_F(UIToolkit, TextFieldsBordersAndImagesFollowTheUIsZoomAndAMultilineInputGivesReturnToTheUI) {
  Outcome outcome = run(kLooksBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const std::string& out = outcome.out;
  EXPECT_THAT(out, HasSubstr("window true\n"));
  // DejaVu Sans at 20 points: cap height minus x-height is 3.65 points, three eighths of it 1.37:
  // 3 device pixels at the window's 2x, 4 once the UI is zoomed to 1.5 (3x).
  EXPECT_THAT(out, HasSubstr("text {\"lift\":1.5}\n"));
  EXPECT_THAT(out, HasSubstr("centred text {\"lift\":0}\n"));
  EXPECT_THAT(out, HasSubstr("field {\"fieldGrowth\":1.5}\n")) << "a field of capitals is lifted too";
  EXPECT_THAT(out, HasSubstr("border {\"contentsScale\":2,\"hasContents\":true}\n"));
  EXPECT_THAT(out, HasSubstr("zoomed to 1.5\n"));
  EXPECT_THAT(out, HasSubstr("zoomed text {\"lift\":1.33}\n"));
  EXPECT_THAT(out, HasSubstr("zoomed field {\"fieldGrowth\":1.33}\n"));
  EXPECT_THAT(out, HasSubstr("zoomed border {\"contentsScale\":3,\"hasContents\":true}\n"));
  EXPECT_THAT(out, HasSubstr("image reloaded true\n"));
  EXPECT_THAT(out, HasSubstr("event 25 onKeyDown\nmulti-line after Return [Note]\n"));
}

}  // namespace
