/*
 * Checks which frame the now-playing ranking selects as frames report, pause and stop, and how one
 * session report is cleaned to a fixed set of fields and limits.
 */
#include "host/page_view/now_playing.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace {

using velto::Value;

TEST(NowPlaying, TheBestRankedFrameIsShownAndAForgottenOneGivesWay) {
  VeltoNowPlaying ranking;
  // A fresh ranking has no records, so reset answers false.
  EXPECT_FALSE(ranking.reset());
  // Playing, not controllable and not a main frame scores 2; as the only record it is selected.
  ranking.noteFrame("a", Value::Object{{"playbackState", "playing"}}, false);
  EXPECT_EQ(ranking.frame(), "a");
  EXPECT_EQ(ranking.rank("a"), 2);
  // A main frame, paused but controllable (5), beats a playing subframe (2).
  ranking.noteFrame("b", Value::Object{{"playbackState", "paused"}, {"controllable", 1}}, true);
  EXPECT_EQ(ranking.frame(), "b");
  EXPECT_EQ(ranking.rank("b"), 5);
  // A frame that just reported stays selected against equal rank.
  ranking.noteFrame("c", Value::Object{{"playbackState", "paused"}, {"controllable", 1}}, true);
  EXPECT_EQ(ranking.frame(), "c");
  // Stopping forgets the frame; the best remaining one is selected.
  ranking.noteFrame("c", Value(), true);
  EXPECT_EQ(ranking.frame(), "b");
  // An empty object is forgotten just like a null value, since only a non-empty dictionary is
  // recorded.
  ranking.noteFrame("b", Value::Object{}, true);
  EXPECT_EQ(ranking.frame(), "a");
  EXPECT_EQ(ranking.rank("missing"), -1);
  EXPECT_TRUE(ranking.reset());
  EXPECT_TRUE(ranking.isEmpty());
  EXPECT_EQ(ranking.selected(), std::nullopt);
}

TEST(NowPlaying, ReportsAreCleanedToTheirLimits) {
  Value::Array actions;
  // i % 13 == 5 makes items 5, 18 and 31 into 65-character strings; every other item is "a" plus
  // its index, and a number is appended last but never reached.
  for (int i = 0; i < 40; ++i) actions.push_back(Value(i % 13 == 5 ? std::string(65, 'x') : "a" + std::to_string(i)));
  actions.push_back(Value(3));
  Value record = VeltoNowPlaying::clean(Value::Object{{"playbackState", "PLAYING"},
                                                      {"duration", -1},
                                                      {"position", -3},
                                                      {"title", std::string(1100, 't')},
                                                      {"actions", Value(actions)},
                                                      {"hasVideo", 1}});
  // The test expects the capitalised "PLAYING" to come out as "none", so the state must match
  // exactly.
  EXPECT_EQ(record["playbackState"].asString(), "none");
  EXPECT_TRUE(record["duration"].isNull());
  EXPECT_EQ(record["position"].asDouble(), 0);
  EXPECT_EQ(record["playbackRate"].asDouble(), 1);
  EXPECT_EQ(record["title"].asString().size(), 1024u);
  EXPECT_EQ(record["artist"].asString(), "");
  EXPECT_TRUE(record["artwork"].isNull());
  EXPECT_TRUE(record["hasVideo"].asBool());
  EXPECT_FALSE(record["loop"].asBool());
  // Three of the first 35 are too long: the first 32 short ones remain, in order.
  const auto& kept = record["actions"].asArray();
  ASSERT_EQ(kept.size(), 32u);
  EXPECT_EQ(kept.front().asString(), "a0");
  EXPECT_EQ(kept.back().asString(), "a34");
  // The record has 13 keys even though only six were given; fields that were not sent, such as
  // playbackRate, artist, artwork and loop, get defaults.
  EXPECT_EQ(record.asObject().size(), 13u);
}

}  // namespace
