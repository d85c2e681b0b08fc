// The pure text work of translation: sentence runs, linked pieces, packed passages and the
// dispatch of one passage's pieces (with the service played by plain functions).
#include <gtest/gtest.h>

#include "shell/translation/linked_pieces.h"
#include "shell/translation/packed_passages.h"
#include "shell/translation/passage_dispatch.h"
#include "shell/translation/sentence_runs.h"

namespace translation {
namespace {

using translation_service::AttributedText;

// Rebuilds the input from the runs, so each case also checks that no character is lost or doubled.
std::string joined(const std::vector<SentenceRun>& runs) {
  std::string out;
  for (const SentenceRun& run : runs) out += run.text + run.gap;
  return out;
}

TEST(SentenceRuns, SentencesThenWordsThenSlicesEachKeepingItsGap) {
  struct Case {
    std::string text;
    size_t limit;
    std::vector<SentenceRun> runs;
  };
  // Traced for "Alpha beta gamma delta." at limit 11: the one sentence (23) is too long, so it is
  // cut into words. "Alpha beta " is exactly 11; adding "gamma " would make 17 and "gamma delta."
  // would make 12, so three runs result. At limit 0, cut as 1, every character becomes its own
  // run.
  const Case cases[] = {
      {"Ends in space \n", 15, {{"Ends in space \n", ""}}},
      {"", 5, {{"", ""}}},
      {"One two. Three four.", 12, {{"One two.", " "}, {"Three four.", ""}}},
      {"A. B. C. Dddddddd.", 9, {{"A. B. C.", " "}, {"Dddddddd.", ""}}},
      {"Alpha beta gamma delta.", 11, {{"Alpha beta", " "}, {"gamma", " "}, {"delta.", ""}}},
      {"Abcdefghij x", 4, {{"Abcd", ""}, {"efgh", ""}, {"ij", " "}, {"x", ""}}},
      {"   Lead.", 0, {{"", " "}, {"", " "}, {"", " "}, {"L", ""}, {"e", ""}, {"a", ""}, {"d", ""}, {".", ""}}},
  };
  for (const Case& c : cases) {
    auto runs = SentenceRuns::split(c.text, c.limit);
    EXPECT_EQ(runs, c.runs) << c.text;
    EXPECT_EQ(joined(runs), c.text);
  }
}

// Each source piece is sent under a "vc-piece:N" marker. The translated runs are gathered back by
// marker, in whatever order the service returns them, and runs that share a marker join.
TEST(LinkedPieces, PiecesComeBackByTheirMarkersInAnyOrder) {
  Passage pieces = {"Hello ", "world"};
  EXPECT_EQ(LinkedPieces::text(pieces), (AttributedText{{"Hello ", "vc-piece:0"}, {"world", "vc-piece:1"}}));
  struct Case {
    AttributedText translated;
    std::optional<Passage> parts;
  };
  // As the cases show, unmarked text joins the piece before it, or the following piece when it
  // comes first. The rejected cases each leave piece 1 without usable text: an index past the end,
  // a non-integer index, a foreign link, a link without a colon, no link, or white space only.
  const Case cases[] = {
      {{{"Mundo", "vc-piece:1"}, {" ", ""}, {"hola", "vc-piece:0"}}, Passage{"hola", "Mundo "}},
      {{{"¡", ""}, {"Mundo", "vc-piece:1"}, {"hola", "vc-piece:0"}}, Passage{"hola", "¡Mundo"}},
      {{{"ho", "vc-piece:0"}, {"la", "vc-piece:0"}, {"mundo", "vc-piece:1"}}, Passage{"hola", "mundo"}},
      {{{"hola", "vc-piece:0"}, {"mundo", "vc-piece:2"}}, std::nullopt},
      {{{"hola", "vc-piece:0"}, {"mundo", "vc-piece:0.1"}}, std::nullopt},
      {{{"hola", "vc-piece:0"}, {"mundo", "https://x"}}, std::nullopt},
      {{{"hola", "vc-piece:0"}, {"mundo", "nocolon"}}, std::nullopt},
      {{{"hola", "vc-piece:0"}, {"mundo", ""}}, std::nullopt},
      {{{"hola", "vc-piece:0"}, {"  ", "vc-piece:1"}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(LinkedPieces::parts(c.translated, pieces), c.parts);
  // An empty source piece adds no marked run, so it is never seen.
  EXPECT_EQ(LinkedPieces::parts(LinkedPieces::text({"a", ""}), {"a", ""}), std::nullopt);
}

// Packs obey both the character limit and the count of 24. Thirty 10-character passages split 24
// and 6. Five 150-character passages pack three and two, so four of them, 600 characters of text
// alone, do not fit. In the mixed case the 200-character passage goes alone and keeps its first
// neighbour apart, while the two 199s share a pack.
TEST(PackedPassages, PacksHoldShortPassagesWithinTheLimitAndCount) {
  auto of = [](size_t n, size_t length) { return std::vector<Passage>(n, Passage{std::string(length, 'a')}); };
  EXPECT_TRUE(PackedPassages::packs({}, 600, 24).empty());
  EXPECT_EQ(PackedPassages::packs(of(1, 5), 600, 24), (std::vector<PackRange>{{0, 1}}));
  EXPECT_EQ(PackedPassages::packs(of(30, 10), 600, 24), (std::vector<PackRange>{{0, 24}, {24, 30}}));
  EXPECT_EQ(PackedPassages::packs(of(5, 150), 600, 24), (std::vector<PackRange>{{0, 3}, {3, 5}}));
  auto mixed = of(3, 199);
  mixed.insert(mixed.begin() + 1, Passage{std::string(200, 'b')});
  EXPECT_EQ(PackedPassages::packs(mixed, 600, 24), (std::vector<PackRange>{{0, 1}, {1, 2}, {2, 4}}));
  // Sizes count characters: 150 two-byte letters are 150.
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "\xc3\xa9";
  // 150 letters of two bytes each plus "ab" count 152 characters, not 302 bytes.
  EXPECT_EQ(PackedPassages::size({wide, "ab"}), 152u);
}

TEST(PackedPassages, TheTranslationSplitsBackPassageByPassage) {
  std::vector<Passage> source = {{" One ", "two"}, {"Three"}, {"Four "}};
  AttributedText marked = PackedPassages::text(source);
  // Pieces are marked "vc-piece:P.I" by passage and piece, and between passages a " · " separator
  // is marked "vc-gap:P" with the number of the passage that follows.
  EXPECT_EQ(marked, (AttributedText{{" One ", "vc-piece:0.0"}, {"two", "vc-piece:0.1"}, {" \xc2\xb7 ", "vc-gap:1"},
                                    {"Three", "vc-piece:1.0"}, {" \xc2\xb7 ", "vc-gap:2"}, {"Four ", "vc-piece:2.0"}}));
  using Parts = std::vector<std::optional<Passage>>;
  struct Case {
    const char* what;
    AttributedText translated;
    Parts parts;
  };
  // Only white space at a passage's outer edges is restored from the source: " One " comes back as
  // " Uno" and "Four " as "Cuatro ". Text added inside a gap spoils the passages on both sides of
  // it, and a separator inside a piece spoils only its own passage. Any link outside the scheme,
  // or any piece missing, spoils every passage.
  const Case cases[] = {
      {"every marker kept: the source's outer spacing comes back",
       {{"Uno", "vc-piece:0.0"}, {" dos", "vc-piece:0.1"}, {"·", "vc-gap:1"}, {"Tres", "vc-piece:1.0"},
        {" · ", "vc-gap:2"}, {"Cuatro", "vc-piece:2.0"}},
       {Passage{" Uno", " dos"}, Passage{"Tres"}, Passage{"Cuatro "}}},
      {"a word moved into a gap spoils both sides",
       {{"Uno", "vc-piece:0.0"}, {"dos", "vc-piece:0.1"}, {" · y ", "vc-gap:1"}, {"Tres", "vc-piece:1.0"},
        {" · ", "vc-gap:2"}, {"Cuatro", "vc-piece:2.0"}},
       {std::nullopt, std::nullopt, Passage{"Cuatro "}}},
      {"passages 1 and 2 swapped",
       {{"Uno", "vc-piece:0.0"}, {"dos", "vc-piece:0.1"}, {" · ", "vc-gap:1"}, {"Cuatro", "vc-piece:2.0"},
        {" · ", "vc-gap:2"}, {"Tres", "vc-piece:1.0"}},
       {Passage{" Uno", "dos"}, std::nullopt, std::nullopt}},
      {"a foreign scheme", {{"Uno", "vc-piece:0.0"}, {"x", "mailto:x"}}, Parts(3)},
      {"a piece of passage 5", {{"Uno", "vc-piece:5.0"}}, Parts(3)},
      {"a packed index of one number", {{"Uno", "vc-piece:0"}}, Parts(3)},
      {"a swallowed separator",
       {{"Uno", "vc-piece:0.0"}, {"do·s", "vc-piece:0.1"}, {" · ", "vc-gap:1"}, {"Tres", "vc-piece:1.0"},
        {" · ", "vc-gap:2"}, {"Cuatro", "vc-piece:2.0"}},
       {std::nullopt, Passage{"Tres"}, Passage{"Cuatro "}}},
      {"a piece never seen", {{"Uno", "vc-piece:0.0"}}, Parts(3)},
  };
  for (const Case& c : cases) EXPECT_EQ(PackedPassages::parts(c.translated, source), c.parts) << c.what;
  // A source that has the separator keeps it; an empty source piece is never restored.
  EXPECT_EQ(PackedPassages::parts({{"a·b", "vc-piece:0.0"}}, {{"x·y"}}), Parts{Passage{"a·b"}});
  EXPECT_EQ(PackedPassages::parts(PackedPassages::text({{"a", ""}}), {{"a", ""}}), Parts(1));
}

// The service played by functions that answer at once, counting their calls.
struct Calls {
  std::vector<std::string> plain;
  std::vector<Passage> linked;
};

// The linked fake wraps each piece in angle brackets, and `linkedLength` resizes its answer to
// imitate a service that returns the wrong number of pieces. The plain fake wraps text in T(...).
// Both answer at once, so `translate` must call `done` before it returns.
std::optional<Passage> dispatch(const Passage& pieces, size_t limit, Calls& calls, bool withLinked = true,
                                std::optional<size_t> linkedLength = std::nullopt) {
  std::optional<Passage> got;
  bool answered = false;
  PassageDispatch::Linked linked;
  if (withLinked) {
    linked = [&](const Passage& p, PassageDispatch::Answer<Passage> done) {
      calls.linked.push_back(p);
      Passage out;
      for (const std::string& piece : p) out.push_back("<" + piece + ">");
      if (linkedLength) out.resize(*linkedLength);
      done(out);
    };
  }
  PassageDispatch::translate(
      pieces, limit,
      [&](const std::string& text, PassageDispatch::Answer<std::string> done) {
        calls.plain.push_back(text);
        done("T(" + text + ")");
      },
      linked, Cancellation(), [&](std::optional<Passage> p) {
        got = std::move(p);
        answered = true;
      });
  // Checks that the dispatch answered at all, present or absent, before it returned.
  EXPECT_TRUE(answered);
  return got;
}

TEST(PassageDispatch, PiecesGoAsOneLinkedTextGroupsOrSentenceRuns) {
  auto text = [](size_t n) { return std::string(n, 'a'); };
  // 300 + 300 = 600 fits within 800, so those two share a group and the 900 goes alone. 500 + 500
  // = 1000 does not fit, so each piece is its own group.
  EXPECT_EQ(PassageDispatch::groups({text(300), text(300), text(900)}, 800), (std::vector<PackRange>{{0, 2}, {2, 3}}));
  EXPECT_EQ(PassageDispatch::groups({text(500), text(500), text(900)}, 800),
            (std::vector<PackRange>{{0, 1}, {1, 2}, {2, 3}}));

  Calls calls;
  // An empty passage answers an empty passage.
  EXPECT_EQ(dispatch({}, 800, calls), Passage{});
  // Without a linked function, a passage of two pieces has no way to go and answers absent.
  EXPECT_EQ(dispatch({"a", "b"}, 800, calls, false), std::nullopt);
  // The two pieces add up to exactly the limit of 800, so they go as a single linked call and no
  // plain call is made.
  EXPECT_EQ(dispatch({text(400), text(400)}, 800, calls), (Passage{"<" + text(400) + ">", "<" + text(400) + ">"}));
  EXPECT_EQ(calls.linked.size(), 1u);
  EXPECT_TRUE(calls.plain.empty());

  calls = {};
  // At limit 10 every piece is a lone long piece. Each 300-character piece is one word and is cut
  // into 30 slices, and "One. Two.  " is cut into the runs "One." + " " and "Two." + "  ". That
  // makes 60 + 2 plain calls, and the gaps come back between the translated texts.
  auto answer = dispatch({text(300), text(300), "One. Two.  "}, 10, calls);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->back(), "T(One.) T(Two.)  ");
  EXPECT_EQ(calls.plain.size(), 2u + 2 * 30);  // the long pieces cut into slices of 10
  EXPECT_TRUE(calls.linked.empty());

  calls = {};
  // The linked fake returns one piece for the two-piece group, so the whole passage answers
  // absent.
  EXPECT_EQ(dispatch({text(300), text(300), text(900)}, 800, calls, true, 1), std::nullopt);
  // A run of white space only is copied, never sent.
  calls = {};
  EXPECT_EQ(dispatch({"   "}, 800, calls), Passage{"   "});
  EXPECT_TRUE(calls.plain.empty());
}

// The plain function cancels during the first of the three sentence runs. The dispatch checks the
// cancellation before sending the second run and answers absent, so only one request is sent.
TEST(PassageDispatch, ACancelledDispatchStopsBetweenRuns) {
  Cancellation cancellation;
  std::optional<Passage> got = Passage{"unset"};
  size_t sent = 0;
  PassageDispatch::translate(
      {"One. Two. Three."}, 5,
      [&](const std::string&, PassageDispatch::Answer<std::string> done) {
        ++sent;
        cancellation.cancel();
        done("x");
      },
      nullptr, cancellation, [&](std::optional<Passage> p) { got = p; });
  EXPECT_EQ(sent, 1u);
  EXPECT_EQ(got, std::nullopt);
}

}  // namespace
}  // namespace translation
