// Saved logins in WebKit pages: the one controller of the process. It hears the logins page
// script's presses, typing, keys and submissions through the tab, lists the logins that suit the
// page from the page engine (or, when the engine lacks the page calls, those saved for exactly
// that origin), shows them in its own suggestion panel under the field, fills the picked one,
// and after a submission offers to save or update the password once the login form is gone.
// Passwords stay native: from the engine's reply into the fill script, and into the engine only
// through the bridge's wiped buffers. Everything lives in memory. Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/secret_bytes.h"
#include "base/value.h"
#include "platform/appkit/geometry.h"
#include "platform/foundation/clock.h"
#include "platform/webkit/script_message.h"
#include "webkit/webkit_autofill_dropdown.h"

class WebKitTab;

class WebKitLogins {
 public:
  enum class Use { fill, offerToSave };

  struct Login {
    std::string username;
    std::string realm;
    std::string match;
  };

  static WebKitLogins& shared();
  // The main-frame user script that the hub adds to every configuration.
  static const char* pageScript();

  // ---- from the tab (main-frame messages with dictionary data only)
  void fieldPressed(WebKitTab& tab, const velto::Value& data, const webkit::WKSecurityOrigin& origin);
  void submitted(WebKitTab& tab, const velto::Value& data, const webkit::WKSecurityOrigin& origin);
  void resolveSave(WebKitTab& tab, const std::string& action, const std::optional<std::string>& username,
                   const std::optional<std::string>& password);
  // Closes the panel if it serves that tab (or serves none).
  void close(WebKitTab& tab);
  // The tab gives up its page: its offer and landing go, then the panel closes.
  void forget(WebKitTab& tab);

  // ---- shared routines
  static void count(const std::string& name);
  static void manages(Use use, const std::string& profile, std::function<void(bool)> done);
  static void call(const std::string& name, const std::string& profile, const velto::Value::Object& args,
                   std::function<void(velto::Value::Object)> done);
  // Through the bridge's secret path: the argument text lives only in a buffer the bridge wipes.
  static void secretCall(const std::string& name, const std::string& profile, const velto::Value::Object& args,
                         std::function<void(velto::Value::Object)> done);
  static bool lacksCall(const velto::Value* error);
  static std::string normalised(const std::string& origin);
  static std::optional<std::string> frameOrigin(const webkit::WKSecurityOrigin& origin, const velto::Value& claimed);
  static std::optional<std::string> pageOrigin(const WebKitTab& tab);
  static WebKitAutofillDropdown::Row row(const Login& login);
  static std::string rowId(const Login& login) { return login.realm + "\n" + login.username; }
  void exactLogins(const std::string& profile, const std::string& origin, std::function<void(std::vector<Login>)> done);
  void logins(const std::string& profile, const std::string& origin, const std::string& url,
              std::function<void(std::vector<Login>)> done);

  // ---- the save side's state (offers wait for the page to show the login went through)
  struct Pending {
    std::string url;
    std::string origin;
    std::string username;
    std::shared_ptr<velto::SecretBytes> password;
    size_t passwordLength = 0;
    bool update = false;
    velto::Value::Object field;
  };
  struct Listing {
    foundation::Clock::TimePoint at;
    std::vector<Login> logins;
  };
  struct Field {
    std::weak_ptr<WebKitTab> tab;
    std::string origin;
    std::string url;
    appkit::NSRect rect;
    bool password = false;
    std::string typed;
  };
  std::map<const WebKitTab*, Pending> pending;
  std::map<const WebKitTab*, int64_t> landings;
  int64_t landingTurns = 0;
  std::set<std::string> neverSaved;
  std::map<std::string, Listing> listings;
  std::optional<Field> field;
  std::map<std::string, Login> shownLogins;
  int64_t ticket = 0;
  std::unique_ptr<WebKitAutofillDropdown> dropdown;

  static constexpr double kListingSeconds = 30;
  static constexpr double kFirstLookSeconds = 0.4;
  static constexpr double kLookAgainSeconds = 0.25;
  static constexpr double kLandingDeadlineSeconds = 15;

  // The prompt of the page event "passwordPrompt": never the password, only its length.
  static velto::Value::Object prompt(const Pending& offer, const std::vector<std::string>& usernames);

 private:
  WebKitLogins();
  WebKitAutofillDropdown& panel();
  void pressed(WebKitTab& tab, const velto::Value& data, const std::string& origin);
  void show(WebKitTab& tab, const velto::Value& data, const std::string& origin);
  void showFilling(WebKitTab& tab, const velto::Value& data, const std::string& origin);
  void present(std::vector<Login> logins, const Field& field, WebKitTab& tab);
  void syncPage();
  void key(WebKitTab& tab, const std::string& key);
  void picked(const Login& login);
  void fill(WebKitTab& tab, const std::string& origin, const std::string& username, std::string password);
  void submittedWhileSaving(WebKitTab& tab, const velto::Value& data, const std::string& origin);
  void submittedOnExactSite(WebKitTab& tab, Pending offer);
  void offer(Pending offer, const std::vector<std::string>& usernames, WebKitTab& tab);
  void land(const WebKitTab* identity, int64_t turn, velto::Value::Object prompt, foundation::Clock::TimePoint deadline,
            std::weak_ptr<WebKitTab> tab);
};
