/*
 * The shared mover is made on first call and never deleted. noteDownloadEvent hands back the
 * change it was given.
 */
#include "host/neighbours/download_mover.h"

VeltoDownloadMover& VeltoDownloadMover::shared() {
  static auto* mover = new VeltoDownloadMover();
  return *mover;
}

velto::Value VeltoDownloadMover::noteDownloadEvent(const velto::Value& data) { return data; }
