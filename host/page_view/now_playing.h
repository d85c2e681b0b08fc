// The media session a page is playing now: the latest session of every frame of one page, each
// cleaned to fixed limits, and the one frame the UI shows, ranked by controllable, playing and
// main frame. The page view reports the selection as "nowPlaying".
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/value.h"

class VeltoNowPlaying {
 public:
  // Records (a non-empty dictionary) or forgets (anything else) the frame, selects again and
  // answers the selected record, or none.
  std::optional<velto::Value> noteFrame(const std::string& frame, const velto::Value& session, bool main);
  // -1 for a key without a record; else 4 when controllable, +2 when playing, +1 for a main frame.
  int64_t rank(const std::string& frame) const;
  // Forgets everything; answers whether any frame had a record.
  bool reset();

  const std::optional<std::string>& frame() const { return frame_; }
  std::optional<velto::Value> selected() const;
  bool isEmpty() const { return frames_.empty(); }

  // The cleaned record of one session.
  static velto::Value clean(const velto::Value& session);

 private:
  std::map<std::string, velto::Value> frames_;
  std::set<std::string> mainFrames_;
  std::optional<std::string> frame_;
};
