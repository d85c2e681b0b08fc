/*
 * Normalises media-session reports from a page's frames and picks one frame's session to present.
 * clean() turns any report into a fixed-shape object: text is cut to limits, unknown states become
 * "none", and non-finite or missing numbers take defaults. noteFrame records or forgets a frame's
 * session, tracks whether it came from a main frame, and reselects by rank. selected returns the
 * chosen cleaned session, and reset clears everything, saying whether anything was held.
 */
#include "host/page_view/now_playing.h"

#include <cmath>

#include "host/page_view/web_view_helpers.h"

namespace {

using velto::Value;

constexpr size_t kTextLimit = 1024;
constexpr size_t kArtworkLimit = 1048576;
constexpr size_t kActionLimit = 64;
constexpr size_t kActions = 32;

std::string textOr(const Value& session, std::string_view key, size_t limit) {
  return velto_web_view::Text(session, key, limit).value_or("");
}

}  // namespace

// A non-string or unknown state becomes "none". Position is clamped to at least 0. Duration stays
// only if finite and non-negative, otherwise null. Title, artist and album fall back to "", while
// artwork stays null. Actions keep at most 32 strings of up to 64 UTF-16 units; skipped entries
// don't count toward the 32.
Value VeltoNowPlaying::clean(const Value& session) {
  std::string state = session["playbackState"].isString() ? session["playbackState"].asString() : "";
  if (state != "paused" && state != "playing") state = "none";
  double position = velto_web_view::Finite(session, "position").value_or(0);
  auto duration = velto_web_view::Finite(session, "duration");
  Value::Array actions;
  if (session["actions"].isArray()) {
    for (const Value& a : session["actions"].asArray()) {
      if (actions.size() >= kActions) break;
      if (a.isString() && velto_web_view::Utf16Length(a.asString()) <= kActionLimit) actions.push_back(a);
    }
  }
  auto artwork = velto_web_view::Text(session, "artwork", kArtworkLimit);
  return Value::Object{{"title", textOr(session, "title", kTextLimit)},
                       {"artist", textOr(session, "artist", kTextLimit)},
                       {"album", textOr(session, "album", kTextLimit)},
                       {"artwork", artwork ? Value(*artwork) : Value()},
                       {"playbackState", state},
                       {"position", std::max(0.0, position)},
                       {"duration", duration && *duration >= 0 ? Value(*duration) : Value()},
                       {"playbackRate", velto_web_view::Finite(session, "playbackRate").value_or(1)},
                       {"timestamp", velto_web_view::Finite(session, "timestamp").value_or(0)},
                       {"hasVideo", velto_web_view::Flag(session, "hasVideo")},
                       {"actions", Value(std::move(actions))},
                       {"controllable", velto_web_view::Flag(session, "controllable")},
                       {"loop", velto_web_view::Flag(session, "loop")}};
}

// A non-empty object stores the cleaned session and makes this frame the starting candidate.
// Anything else forgets the frame and starts from the first remaining entry.
std::optional<Value> VeltoNowPlaying::noteFrame(const std::string& frame, const Value& session, bool main) {
  if (session.isObject() && !session.asObject().empty()) {
    frames_[frame] = clean(session);
    if (main) {
      mainFrames_.insert(frame);
    } else {
      mainFrames_.erase(frame);
    }
    frame_ = frame;
  } else {
    frames_.erase(frame);
    mainFrames_.erase(frame);
    frame_ = frames_.empty() ? std::nullopt : std::optional<std::string>(frames_.begin()->first);
  }
  // Only a strictly higher rank replaces the candidate, so among equal ranks the frame that just
  // reported wins.
  for (const auto& [key, record] : frames_)
    if (!frame_ || rank(key) > rank(*frame_)) frame_ = key;
  return selected();
}

// Example: a controllable, paused main frame scores 4+0+1=5 and beats a playing, uncontrollable
// main frame at 0+2+1=3. An unknown frame scores -1.
int64_t VeltoNowPlaying::rank(const std::string& frame) const {
  auto it = frames_.find(frame);
  if (it == frames_.end()) return -1;
  const Value& r = it->second;
  return (r["controllable"].asBool() ? 4 : 0) + (r["playbackState"] == Value("playing") ? 2 : 0) +
         (mainFrames_.count(frame) ? 1 : 0);
}

bool VeltoNowPlaying::reset() {
  bool had = !frames_.empty();
  frames_.clear();
  mainFrames_.clear();
  frame_.reset();
  return had;
}

std::optional<Value> VeltoNowPlaying::selected() const {
  if (!frame_) return std::nullopt;
  auto it = frames_.find(*frame_);
  if (it == frames_.end()) return std::nullopt;
  return it->second;
}
