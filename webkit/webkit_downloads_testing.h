// Test seam of WebKit downloads: the save panel is a headless stand-in that only a test can
// answer, so a download whose settings ask where to save is cancelled unless a test says it
// will answer the panel.
#pragma once

namespace webkit_downloads::testing {

bool& savePanelsAnswer();

}  // namespace webkit_downloads::testing
