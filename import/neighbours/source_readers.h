// The least the import core still needs of readers not built yet (Dia): they
// fail with an "unsupported" error the user sees as a warning, or answer empty. The built readers
// live in import/chromium/ and import/firefox/; their headers are included here for the core.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/secret_bytes.h"
#include "import/import_result.h"
#include "import/sqlite_snapshot.h"
#include "import/chromium/chromium_autofill.h"
#include "import/chromium/chromium_bookmarks.h"
#include "import/chromium/chromium_crypto.h"
#include "import/chromium/chromium_extensions.h"
#include "import/chromium/chromium_favicons.h"
#include "import/chromium/chromium_search_engine.h"
#include "import/chromium/chromium_secrets.h"
#include "import/chromium/chromium_sessions.h"
#include "import/firefox/firefox_bookmarks.h"
#include "import/firefox/firefox_cookies.h"
#include "import/firefox/firefox_favicons.h"
#include "import/firefox/firefox_logins.h"
#include "import/firefox/firefox_profiles.h"
#include "import/firefox/firefox_session.h"
#include "import/firefox/zen_sidebar.h"

namespace velto_import {





struct DiaSidebar {
  std::vector<SpaceSuggestion> spaces;
  std::optional<std::string> primarySpaceId;
  static DiaSidebar load(const std::string& profile, const std::string& folder, const velto::SecretBytes& rootKey);
};


}  // namespace velto_import
