// A UI bundle run by the program translates on the device through Apertium: the status of an
// installed pair and of one whose package is missing (and the prompt that asks for it), the
// language of a paragraph, a page's blocks from English to Spanish with their pieces kept, and a
// page cancelled midway.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/program_run.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using Translation = velto_tests::UIBundleTest;

// Each step awaits the one before, so the order matters: "prepare" for en>ca first fails with no
// window to ask in, and only after VeltoProbe opens a window does it give the install prompt,
// while en>es resolves.
TEST_F(Translation, ABundleAsksStatusDetectsAndTranslatesAPageThroughApertium) {
  // Lines collect in `out` and print only in `finish`, so an error (status 2) or the timeout
  // (status 3) still prints every line reached; `failure` turns a call into "resolved" or its
  // rejection message, so both outcomes become lines.
  velto_tests::Outcome outcome = runBundle(R"(
    const T = NativeModules.VeltoTranslate, probe = NativeModules.VeltoProbe;
    const out = [];
    const finish = (status) => { for (const line of out) console.log(line); __platform.exit(status); };
    const failure = async (call) => { try { await call(); return 'resolved'; } catch (e) { return e.message; } };
    (async () => {
      try {
        out.push('available ' + T.available);
        out.push('status en>es ' + await T.status('en', 'es'));
        out.push('status en>ca ' + await T.status('en', 'ca'));
        out.push('prepare without a window: ' + await failure(() => T.prepare('en', 'ca')));
        await probe.openWindow('translate-window');
        out.push('prepare en>ca: ' + await failure(() => T.prepare('en', 'ca')));
        out.push('prepare en>es: ' + await failure(() => T.prepare('en', 'es')));
        out.push('detect ' + await T.detect('The children walked to school along the river, talking about the ' +
                                            'games they would play once the lessons were over for the day.'));
        await T.open('tab');
        const page = [['The dog is big.'], ['I have a ', 'red car', '.'], ['The dog is big.']];
        const blocks = await T.translateBlocks('en', 'es', page, 'tab');
        out.push('pieces ' + blocks.map((b) => b.length).join(','));
        out.push('first ' + blocks[0][0] + ' | car ' + blocks[1][1] + ' | same ' + (blocks[2][0] === blocks[0][0]));
        const many = [];
        for (let i = 0; i < 30; i++) many.push(['Passage ' + i + '. ' + 'The weather is nice today. '.repeat(8)]);
        await T.open('reader');
        const pending = T.translateBlocks('en', 'es', many, 'reader');
        await T.cancel('reader');
        const cut = await pending;
        const done = cut.filter((b) => b !== null).length;
        out.push('cancelled: ' + cut.length + ' answers, at most 8 translated ' + (done <= 8));
        out.push('after cancel ' + JSON.stringify(await T.translateBlocks('en', 'es', [['The house is red.']], 'reader')));
        finish(0);
      } catch (e) { out.push('error ' + e.message); finish(2); }
    })();
    setTimeout(() => { out.push('timeout'); finish(3); }, 90000);
  )");
  // Status 0 means the bundle reached finish(0); anything else prints both streams.
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // The whole stdout must match exactly. The page's blocks keep their piece counts (1,3,1), so
  // "red car" stays a piece of its own, and the repeated block gets the same text. Cancelling
  // "reader" while 30 blocks are pending still yields 30 answers, with at most 8 not null. A later
  // request on the cancelled "reader" answers [null].
  EXPECT_EQ(outcome.out,
            "available true\n"
            "status en>es installed\n"
            "status en>ca supported\n"
            "prepare without a window: no window to ask in\n"
            "prepare en>ca: To translate from English to Catalan, install the package apertium-eng-cat\n"
            "prepare en>es: resolved\n"
            "detect en\n"
            "pieces 1,3,1\n"
            "first El perro es grande. | car coche rojo | same true\n"
            "cancelled: 30 answers, at most 8 translated true\n"
            "after cancel [null]\n")
      << outcome.err;
}

}  // namespace
