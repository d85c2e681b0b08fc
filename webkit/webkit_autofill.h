// Address and card autofill in WebKit pages: the one controller of the process. The page script
// (in every frame) reports pressed and edited fields; the controller checks that the frame has
// the page's own origin, lists the profile's saved addresses or cards from the page engine in
// its suggestion panel under the field, and on a pick sends the chosen entry's values to that
// frame's script. After a submission it offers to save a new address or card, or to update a
// saved address, through the tab's page event "autofillPrompt". Card numbers are asked of the
// engine for one fill only. Nothing is stored here. Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/appkit/geometry.h"
#include "platform/webkit/script_message.h"
#include "webkit/webkit_autofill_dropdown.h"

class WebKitTab;

class WebKitAutofill : public webkit::WKScriptMessageHandler {
 public:
  enum class Kind { address, card };
  using Entry = velto::Value::Object;
  using Toggles = std::map<std::string, bool>;
  using Address = std::map<std::string, std::string>;

  struct Target {
    std::weak_ptr<WebKitTab> tab;
    webkit::WKFrameInfo frame;
    std::string origin;
    std::string token;
    Kind kind = Kind::address;
    std::string type;
    std::string typed;
    bool needsNumber = false;
    appkit::NSRect rect;
  };

  struct NewCard {
    std::string number;
    std::string name;
    int month = 0;
    int year = 0;
  };

  static WebKitAutofill& shared();
  static std::shared_ptr<WebKitAutofill> sharedPointer();
  static const char* pageScript();
  // Adds the page script (every frame, document end, world "velto") and the "veltoAutofill" handler.
  static void attach(webkit::WKUserContentController& controller);

  void userContentController(webkit::WKUserContentController& controller,
                             const webkit::WKScriptMessage& message) override;
  // A message body rebuilt from its kind's fields within their limits; none for a body that isn't
  // {"kind": "field" or "submit", "data": {"token": 1 to 64 characters, ...}}.
  static std::optional<velto::Value> checkedMessage(const velto::Value& body);
  static constexpr size_t kTokenLength = 64;
  static constexpr size_t kValueLength = 100;
  static constexpr size_t kSubmittedLength = 1000;
  // What the handler does with a message of a tab's web view (tests call it with made frames).
  void received(WebKitTab& tab, const velto::Value& body, const webkit::WKFrameInfo& frame);
  void closeDropdown(WebKitTab& tab);
  void load(Kind kind, const std::string& profile, std::function<void(std::vector<Entry>)> done);
  // The UI's answer to a save offer: "accept", "decline" or anything else (only ends the prompt).
  void resolve(WebKitTab& tab, int64_t promptId, const std::string& action);

  // ---- value functions
  static std::string text(const Entry& entry, const std::string& key);
  static std::string countryName(const std::string& code);
  static std::vector<std::string> streetLines(const Entry& entry);
  static std::string networkName(const std::string& network);
  static std::string displayPhone(const std::string& phone);
  static std::string compactPhone(const std::string& phone);
  static std::string addressValue(const Entry& entry, const std::string& type);
  static std::optional<WebKitAutofillDropdown::Row> addressRow(const std::string& id, const Entry& entry,
                                                               const std::string& type);
  static std::optional<WebKitAutofillDropdown::Row> cardRow(const std::string& id, const Entry& entry,
                                                            const std::string& type);
  static bool matches(const WebKitAutofillDropdown::Row& row, const std::string& typed);
  // The rows for a target over entries, with the "manage" row last when any remain.
  static std::vector<WebKitAutofillDropdown::Row> rows(const std::vector<Entry>& entries, const Target& target);
  static void profileToggles(const std::string& profile, std::function<void(Toggles)> done);
  static bool fills(Kind kind, const Toggles& toggles);
  static std::optional<std::string> sameOrigin(const webkit::WKFrameInfo& frame, const WebKitTab& tab);
  static bool secure(const webkit::WKFrameInfo& frame, const WebKitTab& tab);
  static void count(const std::string& name);
  static const std::vector<std::string>& addressKeys();
  // The script that runs `call` (a `window.__veltoAutofill` call text) in the frame whose script
  // holds the token: evaluated in the main frame, it reaches only the frames of the main frame's
  // own origin, so a frame of another origin can never be handed a value.
  static std::string inFrame(const std::string& call, const std::string& fallback);

  // ---- address and card rules
  static std::optional<Address> importableAddress(const velto::Value& object);
  static std::optional<std::string> regionCode(const std::string& value, const std::string& shown);
  static std::optional<NewCard> importableCard(const velto::Value& object);
  static bool luhn(const std::string& number);
  static std::string network(const std::string& number);
  static std::string folded(const std::string& text);
  static bool sameValue(const std::string& key, const std::string& saved, const std::string& fresh);
  static bool sameStreet(const std::string& saved, const std::string& fresh);
  static bool sameState(const std::string& saved, const std::string& fresh);
  static bool sameAddress(const Address& saved, const Address& fresh);
  static std::vector<std::string> summary(const Address& address);
  static std::string addressBlock(const Address& address);
  // The current locale's region, else "US".
  static std::string defaultRegion();

  // ---- save offers
  struct Offer {
    int64_t id = 0;
    std::string kind;
    velto::Value::Object payload;
    std::function<void(const std::string& profile, std::function<void(bool)> done)> save;
    std::string strikeKey;
  };
  struct Offers {
    std::vector<std::shared_ptr<Offer>> queue;
    std::shared_ptr<Offer> shown;
  };
  void submitted(WebKitTab& tab, const webkit::WKFrameInfo& frame, const std::string& origin, const velto::Value& data,
                 const Toggles& toggles);
  void offerAddress(const Address& address, const std::string& origin, WebKitTab& tab);
  void offerCard(const NewCard& card, const std::string& origin, WebKitTab& tab, std::function<void()> otherwise);
  void enqueue(const std::string& kind, velto::Value::Object payload, const std::string& origin,
               const std::string& strikeKey, WebKitTab& tab,
               std::function<void(const std::string&, std::function<void(bool)>)> save);
  void showNext(WebKitTab& tab);
  Offers* offersOf(const WebKitTab& tab);
  static std::string cardLine(const NewCard& card);

  // ---- state
  std::optional<Target> target;
  std::vector<Entry> entries;
  std::string entriesToken;
  int64_t ticket = 0;
  std::vector<std::pair<std::weak_ptr<WebKitTab>, std::shared_ptr<Offers>>> offers;
  std::map<std::string, int64_t> strikes;
  static int64_t lastPromptId;
  std::unique_ptr<WebKitAutofillDropdown> dropdown;

  WebKitAutofill() = default;
  WebKitAutofillDropdown& panel();

 private:
  void field(WebKitTab& tab, const webkit::WKFrameInfo& frame, const std::string& origin, const std::string& token,
             const velto::Value& data);
  void show(WebKitTab& tab, const webkit::WKFrameInfo& frame, const std::string& origin, const std::string& token,
            const velto::Value& data);
  void showFilling(WebKitTab& tab, const webkit::WKFrameInfo& frame, const std::string& origin,
                   const std::string& token, const velto::Value& data, const Toggles& toggles);
  void present(const std::vector<WebKitAutofillDropdown::Row>& rows, WebKitTab& tab);
  void key(WebKitTab& tab, const std::string& key);
  void picked(const WebKitAutofillDropdown::Row& row);
  void fill(const Target& target, const std::string& kind, velto::Value::Object values, const std::string& counter);
  void syncPage();
};
