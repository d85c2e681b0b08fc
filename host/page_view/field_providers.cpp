/*
 * Keeps two tables shared by all pages. One holds the settings: provider entries per profile, a
 * generation and a session. The other holds state per page owner, keyed by the owner's address and
 * pruned of expired owners on each access. SetFieldProviders installs the settings and, on a
 * change, clears every page's focus and offered codes. NoteFieldFocus records the focused field
 * kind and can resume a menu query that QuerySystemPanel left pending, handing it to
 * RequestSystemPanel. Every panel request ends in a refusal. OfferVerificationCode stores a token
 * for an accepted setup link, which RedeemVerificationCode consumes once and opens in its handler
 * app.
 */
#include "host/page_view/field_providers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <regex>

#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "base/uuid.h"
#include "host/launch_config.h"
#include "host/page_view/shared_images.h"
#include "host/page_view/web_view_helpers.h"
#include "host/profiles.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/dispatch.h"

namespace velto_field_providers {

namespace {

using velto::Value;

// kMaxOffered caps the tokens per page, kMaxLink caps a link's length in UTF-16 units, and
// kQueryWait is how long a focus query may wait.
constexpr size_t kMaxOffered = 8;
constexpr size_t kMaxLink = 2048;
constexpr auto kQueryWait = std::chrono::milliseconds(200);

// The values an offer was made under, which redeeming compares again: the frame, the original
// profile name, the handler path, and the page's navigation count and generation at offer time.
struct Offer {
  std::string url, frame, profile, handler;
  int64_t navigation = 0;
  double generation = 0;
};

// A menu query waiting for the page's focus answer; the deadline is in CACurrentMediaTime seconds.
struct Pending {
  std::weak_ptr<appkit::NSView> view;
  std::string profile;
  double generation = 0;
  double deadline = 0;
  // The completion is shared with the timeout task, so whichever path runs first finishes it.
  std::shared_ptr<Completion> completion;  // runs at most once
};

// focusSeq is the highest focus report sequence accepted; query is the id of the pending menu
// query, if any.
struct Page {
  std::weak_ptr<void> owner;
  int64_t navigation = 0;
  std::map<std::string, Offer> tokens;
  std::optional<std::string> focus;
  double focusSeq = 0;
  std::optional<std::string> query;
  std::optional<Pending> pending;
};

struct Settings {
  std::map<std::string, Value> providers;
  // -1 until the first settings arrive, which lets a negative request generation count as "no
  // settings yet" on the menu path.
  double generation = -1;
  std::string session;
};

Settings& settings() {
  static Settings s;
  return s;
}

// Expired owners are erased before every lookup, so a new owner at a dead owner's address never
// inherits its state.
std::map<const void*, Page>& pages() {
  static std::map<const void*, Page> table;
  for (auto it = table.begin(); it != table.end();) it = it->second.owner.expired() ? table.erase(it) : std::next(it);
  return table;
}

// Looks up without creating, unlike pageOf, which creates the entry and binds the owner.
Page* existingPage(const Owner& owner) {
  auto& table = pages();
  auto it = table.find(owner.get());
  return it == table.end() ? nullptr : &it->second;
}

Page& pageOf(const Owner& owner) {
  Page& page = pages()[owner.get()];
  page.owner = owner;
  return page;
}


Value refusal(const std::string& reason) { return Value::Object{{"reason", reason}, {"shown", false}}; }

// Empties the shared slot before running, so a second call finds it empty and does nothing.
void finish(const std::shared_ptr<Completion>& completion, Value result) {
  if (!completion || !*completion) return;
  Completion run = std::exchange(*completion, nullptr);
  run(std::move(result));
}

// The query id is cleared too, so a late focus report carrying it no longer matches.
void completePending(Page& page, const std::string& reason) {
  auto pending = std::exchange(page.pending, std::nullopt);
  page.query.reset();
  if (pending) finish(pending->completion, refusal(reason));
}

bool entryFlag(const Value& entry, std::string_view key) { return entry[key].isBool() && entry[key].asBool(); }

// The parts of a setup link this system reads; none when it has no scheme or no host.
struct Link {
  std::string scheme, host;
  std::map<std::string, std::string> items;  // lower-cased names
};

// Each query item splits at its first '='; names are lower-cased and the first occurrence wins.
// Example: "?Secret=AB&secret=CD&x" gives secret=AB and x="" — the second secret is ignored, and
// "x" with no '=' gets an empty value.
std::optional<Link> parseLink(const std::string& text) {
  auto url = velto::url::parse(text);
  // The host names the kind of link as written: a user or a port makes it none of them.
  if (!url || !url->hasAuthority || url->host.empty() || url->user || url->port || url->emptyPort) return std::nullopt;
  Link link;
  link.scheme = url->scheme;
  link.host = url->host;
  if (url->query) {
    const std::string& query = *url->query;
    size_t start = 0;
    while (start <= query.size()) {
      size_t end = query.find('&', start);
      std::string item = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
      auto eq = item.find('=');
      std::string name = velto::strings::lowerASCII(item.substr(0, eq));
      std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
      if (!name.empty() && !link.items.count(name)) link.items[name] = value;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return link;
}

// Accepts otpauth with host totp or hotp and a non-empty secret, or otpauth-migration with host
// offline and non-empty data; anything else is refused.
bool accepted(const Link& link) {
  auto has = [&](const char* name) {
    auto it = link.items.find(name);
    return it != link.items.end() && !it->second.empty();
  };
  if (link.scheme == "otpauth") return (link.host == "totp" || link.host == "hotp") && has("secret");
  if (link.scheme == "otpauth-migration") return link.host == "offline" && has("data");
  return false;
}

std::optional<std::string> handlerFor(const std::string& url) {
  return appkit::NSWorkspace::shared().URLForApplicationToOpenURL(url);
}

std::string appName(const std::string& path) { return appkit::NSWorkspace::applicationName(path); }

// A link that passes the acceptance test, used only to ask which app opens such links.
const char kProbe[] = "otpauth://totp/Velto?secret=A";

}  // namespace

// Skips entries that are not objects, lack a string profile, or ask for none of login, oneTimeCode
// and codeSetup. Entries are keyed by original profile name, so a later entry for the same profile
// replaces an earlier one.
bool SetFieldProviders(const Value& entries, double generation, const std::string& session) {
  Settings& s = settings();
  if (!std::isfinite(generation) || session.empty()) return false;
  // A different session accepts any finite generation. Example: after session s1 at generation 5,
  // s1 at 4 is refused, but s2 at 1 is applied.
  if (session == s.session && generation < s.generation) return false;
  std::map<std::string, Value> table;
  if (entries.isArray()) {
    for (const Value& e : entries.asArray()) {
      if (!e.isObject() || !e["profile"].isString()) continue;
      bool login = false, code = false;
      if (e["fields"].isArray())
        for (const Value& f : e["fields"].asArray()) {
          login |= f == Value("login");
          code |= f == Value("oneTimeCode");
        }
      bool setup = e["codeSetup"].isBool() && e["codeSetup"].asBool();
      if (!login && !code && !setup) continue;
      table[velto_host::OriginalProfileName(e["profile"].asString())] =
          Value::Object{{"login", login}, {"oneTimeCode", code}, {"codeSetup", setup}, {"generation", generation}};
    }
  }
  // Re-sending identical settings keeps page focus and tokens. Any other change clears them, so
  // offers and focus from older settings are dropped.
  bool changed = !(generation == s.generation && session == s.session && table == s.providers);
  s.session = session;
  s.generation = generation;
  s.providers = std::move(table);
  if (changed) {
    for (auto& [key, page] : pages()) {
      page.focus.reset();
      page.focusSeq = 0;
      page.tokens.clear();
    }
  }
  return true;
}

std::optional<Value> FieldProviderFor(const std::string& profile) {
  auto& table = settings().providers;
  auto it = table.find(velto_host::OriginalProfileName(profile));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::string FieldProviderJSON(const std::string& profile) {
  auto entry = FieldProviderFor(profile);
  return entry ? velto::JSONText(*entry) : "false";
}

double Generation() { return settings().generation; }

Value SystemPanelAvailability() { return Value::Object{{"chromium", false}, {"webkit", false}}; }

// A field kind other than username, password or code clears the focus. If the report carries the
// pending query's id, that query is consumed. Past its deadline it is refused "notFocused";
// otherwise it goes to RequestSystemPanel as a menu request with the pending generation.
void NoteFieldFocus(const std::optional<std::string>& field, double sequence, double generation,
                    const std::optional<std::string>& query, const Owner& owner) {
  if (!owner || generation != settings().generation || !std::isfinite(sequence) || sequence < 1) return;
  Page& page = pageOf(owner);
  if (sequence <= page.focusSeq) return;
  page.focusSeq = sequence;
  if (field && (*field == "username" || *field == "password" || *field == "code")) {
    page.focus = *field;
  } else {
    page.focus.reset();
  }
  if (!query || query->empty() || query != page.query) return;
  auto pending = std::exchange(page.pending, std::nullopt);
  page.query.reset();
  if (!pending) return;
  if (appkit::CACurrentMediaTime() > pending->deadline) return finish(pending->completion, refusal("notFocused"));
  auto completion = pending->completion;
  RequestSystemPanel(pending->view.lock(), owner, pending->profile, std::nullopt, pending->generation,
                     [completion](Value result) { finish(completion, std::move(result)); });
}

// A negative generation skips the stale test. A page keeps at most one pending query: an older one
// is refused "notFocused" first. The pending state is stored before ask runs, so an answer given
// during ask still finds it. The deadline is now plus 0.2 s, matching kQueryWait.
void QuerySystemPanel(const appkit::ViewRef& view, const Owner& owner, const std::string& profile, double generation,
                      std::function<void(const std::string&)> ask, Completion completion) {
  if (!FieldProviderFor(profile)) return completion(refusal("noProvider"));
  if (generation >= 0 && generation != settings().generation) return completion(refusal("stale"));
  Page& page = pageOf(owner);
  if (page.pending) completePending(page, "notFocused");
  std::string id = velto::uuid::forName();
  auto once = std::make_shared<Completion>(std::move(completion));
  page.query = id;
  page.pending = Pending{view, profile, generation, appkit::CACurrentMediaTime() + 0.2, once};
  std::weak_ptr<void> weakOwner = owner;
  // Does nothing when the query was answered or replaced, since the id no longer matches.
  dispatch::Queue::main().after(kQueryWait, [weakOwner, id, once] {
    auto owner = weakOwner.lock();
    Page* page = owner ? existingPage(owner) : nullptr;
    if (!page) {
      velto::log::line("[veltocore] ", "system passwords panel refused reason=tabGone via=menu field=-");
      return finish(once, refusal("tabGone"));
    }
    if (page->query != id) return;
    page->query.reset();
    page->pending.reset();
    finish(once, refusal("notFocused"));
  });
  ask(id);
}

// Generation must match the settings, except on the menu path with a negative generation. A code
// focus needs the oneTimeCode flag and username or password needs login; a badge's field must
// equal the focus. Example: focus "password", login true, badge "password", current generation
// gives "unavailable"; badge "code" gives "notFocused".
void RequestSystemPanel(const appkit::ViewRef&, const Owner& owner, const std::string& profile,
                        const std::optional<std::string>& field, double generation, Completion completion) {
  std::string via = field ? "badge" : "menu";
  // Unknown field kinds are logged as "other", and the menu path as "-".
  std::string named = !field ? "-" : (*field == "username" || *field == "password" || *field == "code") ? *field : "other";
  auto refuse = [&](const std::string& reason) {
    velto::log::line("[veltocore] ", "system passwords panel refused reason=" + reason + " via=" + via + " field=" + named);
    completion(refusal(reason));
  };
  auto entry = FieldProviderFor(profile);
  if (!entry) return refuse("noProvider");
  if (!(generation == settings().generation || (generation < 0 && !field))) return refuse("stale");
  Page* page = owner ? existingPage(owner) : nullptr;
  std::optional<std::string> focus = page ? page->focus : std::nullopt;
  std::string kind = focus == "code" ? "oneTimeCode" : (focus == "username" || focus == "password") ? "login" : "";
  if (kind.empty() || !entryFlag(*entry, kind) || (field && field != focus)) return refuse("notFocused");
  refuse("unavailable");
}

// Raising the navigation count makes earlier offers fail "navigated" when redeemed; a pending
// query is refused "notFocused".
void ResetFieldProviderPage(const Owner& owner) {
  if (!owner) return;
  Page& page = pageOf(owner);
  page.navigation += 1;
  page.focus.reset();
  page.focusSeq = 0;
  page.tokens.clear();
  completePending(page, "notFocused");
}

std::optional<std::string> FieldProviderHintJSON(const Value& label, const Value& side) {
  // One to 63 characters that start and end with a letter or digit, with hyphens allowed only
  // inside.
  static const std::regex kLabel("^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$");
  if (!label.isString() || !std::regex_match(label.asString(), kLabel)) return std::nullopt;
  if (!(side == Value("above") || side == Value("below"))) return std::nullopt;
  return velto::JSONText(Value::Object{{"label", label}, {"side", side}});
}

std::optional<std::string> OtpauthHandlerName() {
  auto handler = handlerFor(kProbe);
  if (!handler) return std::nullopt;
  return appName(*handler);
}

std::optional<Value> OfferVerificationCode(const std::string& link, const Owner& owner,
                                           const std::optional<std::string>& frame, const std::string& profile,
                                           double generation) {
  // Checks run in order: length of 1 to 2048 UTF-16 units, an accepted link, a codeSetup provider
  // at the current generation, a handler app with a non-empty name, and a frame. A link already
  // offered on the page, or a ninth token, is refused.
  size_t units = velto_web_view::Utf16Length(link);
  if (!owner || units < 1 || units > kMaxLink) return std::nullopt;
  auto parsed = parseLink(link);
  if (!parsed || !accepted(*parsed)) return std::nullopt;
  auto handler = handlerFor(link);
  auto entry = FieldProviderFor(profile);
  if (!entry || !entryFlag(*entry, "codeSetup") || generation != settings().generation || !handler) return std::nullopt;
  std::string name = appName(*handler);
  if (!frame || name.empty()) return std::nullopt;
  Page& page = pageOf(owner);
  for (const auto& [token, offer] : page.tokens)
    if (offer.url == link) return std::nullopt;
  if (page.tokens.size() >= kMaxOffered) return std::nullopt;
  std::string token = velto::uuid::forName();
  page.tokens[token] = Offer{link, *frame, velto_host::OriginalProfileName(profile), *handler, page.navigation, generation};
  return Value(Value::Object{{"token", token}, {"app", name}});
}

void RedeemVerificationCode(const std::string& token, const Owner& owner, const std::string& profile, double generation,
                            std::function<bool(const std::string&)> frameAlive, Completion completion) {
  auto fail = [&](const char* reason) { completion(Value::Object{{"opened", false}, {"reason", reason}}); };
  Page* page = owner ? existingPage(owner) : nullptr;
  // The token is erased before the remaining checks, so it works once even when redeeming fails.
  if (token.empty() || !page || !page->tokens.count(token)) return fail("unknownToken");
  Offer offer = page->tokens[token];
  page->tokens.erase(token);
  double inForce = settings().generation;
  if ((generation >= 0 && generation != inForce) || offer.generation != inForce) return fail("stale");
  if (offer.navigation != page->navigation) return fail("navigated");
  auto entry = FieldProviderFor(profile);
  if (offer.profile != velto_host::OriginalProfileName(profile) || !entry || !entryFlag(*entry, "codeSetup"))
    return fail("noProvider");
  if (!frameAlive || !frameAlive(offer.frame)) return fail("frameGone");
  auto handler = handlerFor(offer.url);
  if (!handler || *handler != offer.handler) return fail("handlerChanged");
  // Background mode reports success without opening the link.
  if (VeltoLaunchConfig::shared().background()) {
    velto::log::line("[veltocore] ", "verification code setup (background mode, not opened) handler=" + appName(*handler),
                     velto::log::To::SystemLogAndStderr);
    return completion(Value::Object{{"opened", true}});
  }
  // The link holds the shared secret: it goes to the handler app only, never to a log.
  auto configuration = std::make_shared<appkit::NSWorkspaceOpenConfiguration>();
  configuration->activates = true;
  appkit::NSWorkspace::shared().openURL(
      offer.url, configuration,
      [completion](const appkit::RunningApplicationRef& app, const appkit::ErrorRef& error) {
        bool opened = app && !error;
        // The open result is delivered on the main queue.
        dispatch::Queue::main().async([completion, opened] {
          completion(opened ? Value(Value::Object{{"opened", true}})
                            : Value(Value::Object{{"opened", false}, {"reason", "failed"}}));
        });
      });
}

// No frame drops every token of the page.
void DropVerificationCodesOf(const Owner& owner, const std::optional<std::string>& frame) {
  Page* page = owner ? existingPage(owner) : nullptr;
  if (!page) return;
  for (auto it = page->tokens.begin(); it != page->tokens.end();)
    it = !frame || it->second.frame == *frame ? page->tokens.erase(it) : std::next(it);
}

namespace testing {
void reset() {
  settings() = Settings{};
  pages().clear();
}

// Lists each token with its frame only, so the stored link never appears in test output.
Value pageState(const Owner& owner) {
  Page* page = owner ? existingPage(owner) : nullptr;
  if (!page) return Value();
  Value::Object tokens;
  for (const auto& [token, offer] : page->tokens) tokens.set(token, Value::Object{{"frame", offer.frame}});
  Value::Object state{{"navigation", page->navigation}, {"tokens", Value(std::move(tokens))}};
  if (page->focus) state.set("focus", *page->focus);
  if (page->query) state.set("query", *page->query);
  return Value(std::move(state));
}
}  // namespace testing

}  // namespace velto_field_providers
