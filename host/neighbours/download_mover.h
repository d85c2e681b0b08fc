// What the event path needs of the mover of finished downloads: the download change as the UI
// should see it (naming the place the mover put the file). Until the mover exists it moves
// nothing and hands every change back unchanged.
#pragma once

#include "base/value.h"

class VeltoDownloadMover {
 public:
  static VeltoDownloadMover& shared();
  velto::Value noteDownloadEvent(const velto::Value& data);
};
