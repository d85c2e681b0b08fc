// Test hooks of the menus: everything the process keeps (the menu state and sent bookmarks, the
// menu bar's statics and announcements, open menus, mouse shortcuts, the recorder) back to start.
#pragma once

namespace menus::testing {
void reset();
}
