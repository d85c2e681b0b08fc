#include "import/safari/safari_export.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "import/file_imports.h"
#include "import/json_fields.h"
#include "import/zip_archive.h"

namespace velto_import {

namespace fs = std::filesystem;

namespace {

// The whole archive is held while its entries are unpacked one by one; the unpacked total has
// its own limit in the zip reader.
constexpr size_t kMaxArchiveBytes = 4294967296;
constexpr std::string_view kCardsKey = "\"payment_cards\"";
constexpr std::string_view kNumberKey = "\"card_number\"";

std::string_view view(const std::vector<uint8_t>& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::string extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : velto::strings::lowerASCII(name.substr(dot + 1));
}

std::optional<std::string> profileName(const std::string& fileName) {
  std::string stem = fileName;
  if (size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  std::string rest;
  if (size_t at = stem.find(" - "); at != std::string::npos) {
    rest = stem.substr(at + 3);
  } else if (size_t under = stem.find('_'); under != std::string::npos) {
    rest = stem.substr(under + 1);
  } else {
    return std::nullopt;
  }
  rest = velto::strings::trim(rest, " \t\v\f");
  if (rest.empty()) return std::nullopt;
  return rest;
}


// The integer a card's month or year is written as: a number cut to its whole part, or a text
// that is nothing but a signed decimal.
std::optional<int64_t> integerOf(const Value* v) {
  if (!v) return std::nullopt;
  if (v->isInt()) return v->asInt();
  if (v->isDouble()) {
    double d = v->asDouble();
    if (!(std::fabs(d) < 9.2e18)) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (!v->isString()) return std::nullopt;
  std::string_view s = v->asString();
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  int64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

std::optional<std::string> trimmedText(const Value* v) {
  if (!v || !v->isString()) return std::nullopt;
  std::string t = velto::strings::trim(v->asString(), " \t\n\r\v\f");
  if (t.empty()) return std::nullopt;
  return t;
}

void addToProfile(SafariExport& e, const std::optional<std::string>& name, std::vector<HistoryEntry> history,
                  std::vector<std::string> extensions) {
  for (auto& p : e.profiles) {
    if (p.name == name) {
      p.history.insert(p.history.end(), history.begin(), history.end());
      p.extensions.insert(p.extensions.end(), extensions.begin(), extensions.end());
      return;
    }
  }
  e.profiles.push_back({name, std::move(history), std::move(extensions)});
}

// Reads one file into the record; `recognised` is set once the file is known to be one of the
// export's, so a damaged card file still counts.
void take(SafariExport& e, SafariExport::File& file, bool& recognised) {
  const std::string ext = extension(file.name);
  if (ext == "html" || ext == "htm") {
    std::string text = velto::utf8::lenient(view(file.read()));
    if (velto::strings::lowerASCII(text).find("netscape-bookmark-file") == std::string::npos) return;
    BookmarkNode root = NetscapeBookmarks::parse(std::move(text));
    if (!e.bookmarks) {
      e.bookmarks = std::move(root);
    } else if (e.bookmarks->children && root.children) {
      for (auto& c : *root.children) e.bookmarks->children->push_back(std::move(c));
    }
    recognised = true;
    return;
  }
  if (ext == "csv") {
    auto credentials = PasswordsCSV::parse(velto::utf8::lenient(view(file.read())));
    e.credentials.insert(e.credentials.end(), credentials.begin(), credentials.end());
    recognised = true;
    return;
  }
  if (ext != "json") return;
  std::vector<uint8_t> bytes = file.read();
  if (view(bytes).find(kCardsKey) != std::string_view::npos) {
    struct Wipe {
      std::vector<uint8_t>& b;
      ~Wipe() { velto::wipe(b.data(), b.size()); }
    } wipe{bytes};
    recognised = true;
    e.appendCards(SafariExport::paymentCards(bytes));
    return;
  }
  auto parsed = velto::parseJSON(view(bytes), velto::JSONTop::ObjectOrArray);
  if (!parsed.ok()) throw ImportError::unreadable(parsed.error());
  const Value& top = parsed.value();
  if (!top.isObject()) return;
  std::string kind;
  const Value* metadata = top.find("metadata");
  if (metadata && metadata->isObject() && metadata->find("data_type") && metadata->find("data_type")->isString()) {
    kind = metadata->find("data_type")->asString();
  } else if (top.find("history")) {
    kind = "history";
  } else if (top.find("extensions")) {
    kind = "extensions";
  }
  if (kind == "history") {
    addToProfile(e, profileName(file.name), SafariExport::entries(json::objects(top.find("history"))), {});
  } else if (kind == "extensions") {
    std::vector<std::string> names;
    for (const Value* o : json::objects(top.find("extensions"))) {
      const Value* n = o->find("display_name");
      if (n && n->isString()) names.push_back(n->asString());
    }
    addToProfile(e, profileName(file.name), {}, std::move(names));
  } else {
    return;
  }
  recognised = true;
}

std::vector<uint8_t> readWhole(const std::string& path) {
  auto r = velto::files::readBounded(path, kMaxArchiveBytes);
  if (r.status == velto::files::ReadStatus::tooBig)
    throw ImportError::unreadable(fs::path(path).filename().string() + " is too large");
  if (r.status != velto::files::ReadStatus::ok)
    throw ImportError::unreadable("Couldn't read " + fs::path(path).filename().string());
  return std::vector<uint8_t>(r.contents.begin(), r.contents.end());
}

}  // namespace

void SafariExport::appendCards(std::vector<ImportedCard> list) {
  for (auto& c : list) cards_.push_back(std::move(c));
  cardCount_ = static_cast<int64_t>(cards_.size());
}

Value SafariExport::toJSON() const {
  using velto_import::toJSON;
  Value::Object o;
  if (bookmarks) json::put(o, "bookmarks", toJSON(*bookmarks));
  json::put(o, "credentials", toJSON(credentials));
  Value::Array profileList;
  for (const auto& p : profiles) {
    Value::Object po;
    json::putOptional(po, "name", p.name);
    json::put(po, "history", toJSON(p.history));
    Value::Array names;
    for (const auto& n : p.extensions) names.push_back(Value(n));
    json::put(po, "extensions", Value(std::move(names)));
    profileList.push_back(Value(std::move(po)));
  }
  json::put(o, "profiles", Value(std::move(profileList)));
  json::put(o, "tabs", toJSON(tabs));
  json::put(o, "warnings", toJSON(warnings));
  json::putOptional(o, "vaultToken", vaultToken);
  json::put(o, "cookieCount", cookieCount_);
  json::put(o, "cardCount", cardCount_);
  return Value(std::move(o));
}

SafariExport SafariExport::fromJSON(const Value& v) {
  using namespace json;
  object(v);
  SafariExport e;
  if (const Value* b = optional(v, "bookmarks")) e.bookmarks = velto_import::fromJSON<BookmarkNode>(*b);
  e.credentials = reqList<Credential>(v, "credentials");
  for (const Value& p : array(required(v, "profiles"), "profiles")) {
    object(p);
    e.profiles.push_back({optText(p, "name"), reqList<HistoryEntry>(p, "history"),
                          list<std::string>(required(p, "extensions"), "extensions")});
  }
  e.tabs = reqList<ImportedTab>(v, "tabs");
  e.warnings = reqList<ImportWarning>(v, "warnings");
  e.vaultToken = optText(v, "vaultToken");
  e.cookieCount_ = reqInt(v, "cookieCount");
  e.cardCount_ = reqInt(v, "cardCount");
  return e;
}

std::vector<HistoryEntry> SafariExport::entries(const std::vector<const Value*>& objects) {
  std::vector<HistoryEntry> out;
  for (const Value* o : objects) {
    const Value* url = o->find("url");
    if (!url || !url->isString() || !isWebURL(url->asString())) continue;
    if (o->find("destination_url")) continue;
    HistoryEntry h;
    h.url = url->asString();
    if (const Value* t = o->find("title"); t && t->isString()) h.title = t->asString();
    const Value* count = o->find("visit_count");
    if (!count || !count->isInt()) count = o->find("visits_count");
    h.visits = (count && count->isInt()) ? std::max<int64_t>(count->asInt(), 1) : 1;
    if (const Value* t = o->find("time_usec"); t && t->isNumber() && t->asDouble() >= 1) {
      double usec = t->asDouble();
      int64_t whole = usec < 9.2e18 ? static_cast<int64_t>(usec) : INT64_MAX;
      h.lastVisit = static_cast<double>(whole) / 1000.0;
    }
    out.push_back(std::move(h));
  }
  std::stable_sort(out.begin(), out.end(), [](const HistoryEntry& a, const HistoryEntry& b) { return a.lastVisit > b.lastVisit; });
  return out;
}

std::vector<ImportedCard> SafariExport::paymentCards(std::vector<uint8_t>& bytes) {
  std::vector<SharedSecret> numbers;
  const std::string_view all = view(bytes);
  auto blank = [](uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t at = 0;
  while ((at = all.find(kNumberKey, at)) != std::string_view::npos) {
    size_t i = at + kNumberKey.size();
    while (i < bytes.size() && blank(bytes[i])) ++i;
    if (i >= bytes.size() || bytes[i] != ':') {
      at = i;
      continue;
    }
    ++i;
    while (i < bytes.size() && blank(bytes[i])) ++i;
    if (i >= bytes.size() || bytes[i] != '"') {
      numbers.push_back(std::make_shared<velto::SecretBytes>());
      at = i;
      continue;
    }
    size_t open = i + 1, close = open;
    bool escaped = false;
    while (close < bytes.size() && bytes[close] != '"') {
      if (bytes[close] == '\\') {
        escaped = true;
        ++close;
      }
      ++close;
    }
    close = std::min(close, bytes.size());
    if (escaped) {
      numbers.push_back(std::make_shared<velto::SecretBytes>());
    } else {
      numbers.push_back(std::make_shared<velto::SecretBytes>(bytes.data() + open, close - open));
    }
    std::memset(bytes.data() + open, 'X', close - open);
    at = close;
  }

  auto parsed = velto::parseJSON(view(bytes), velto::JSONTop::ObjectOrArray);
  if (!parsed.ok()) throw ImportError::unreadable(parsed.error());
  const Value& top = parsed.value();
  if (!top.isObject()) return {};
  const Value* list = top.find("payment_cards");
  if (!list || !list->isArray()) return {};
  std::vector<const Value*> kept;
  for (const Value& card : list->asArray()) {
    if (!card.isObject()) return {};
    if (card.find("card_number")) kept.push_back(&card);
  }
  bool masked = true;
  for (const Value* card : kept) {
    const Value* n = card->find("card_number");
    if (n->isString() && n->asString().find_first_not_of('X') != std::string::npos) masked = false;
  }
  if (kept.size() != numbers.size() || !masked) throw ImportError::unreadable("PaymentCards.json is malformed");

  std::vector<ImportedCard> cards;
  for (size_t i = 0; i < kept.size(); ++i) {
    std::string_view number = numbers[i]->view();
    if (number.find_first_not_of("0123456789 -") != std::string_view::npos) continue;
    size_t digits = std::count_if(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits < 12 || digits > 19) continue;
    ImportedCard card;
    card.number = numbers[i];
    card.name = trimmedText(kept[i]->find("cardholder_name"));
    card.nickname = trimmedText(kept[i]->find("card_name"));
    if (auto m = integerOf(kept[i]->find("card_expiration_month")); m && *m >= 1 && *m <= 12) card.expMonth = m;
    if (auto y = integerOf(kept[i]->find("card_expiration_year")); y && *y >= 1) card.expYear = *y < 100 ? *y + 2000 : *y;
    cards.push_back(std::move(card));
  }
  return cards;
}

SafariExport SafariExport::parse(std::vector<File> files, const Cancellation& cancellation) {
  SafariExport e;
  bool recognised = false;
  std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.name < b.name; });
  for (auto& file : files) {
    cancellation.check();
    auto warn = [&](const std::string& why) {
      e.warnings.emplace_back(std::nullopt, ImportWarning::Code::unreadableFile, "Couldn't read " + file.name + ": " + why);
    };
    try {
      take(e, file, recognised);
    } catch (const ImportError& error) {
      if (error.errorCase() == ImportError::Case::cancelled) throw;
      warn(error.description());
    } catch (const std::exception& error) {
      warn(error.what());
    }
  }
  if (!recognised) throw ImportError::unreadable("This doesn't look like a Safari export. Choose the .zip file Safari saved.");
  return e;
}

SafariExport SafariExport::load(const std::string& path, const Cancellation& cancellation) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) throw ImportError::notFound(fs::path(path).filename().string() + " doesn't exist");
  std::vector<File> files;
  if (fs::is_directory(status)) {
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code fileEc;
      if (!it->is_regular_file(fileEc) || fileEc) continue;
      std::string full = it->path().string();
      files.push_back({it->path().filename().string(), [full] { return readWhole(full); }});
    }
  } else {
    auto data = std::make_shared<const std::vector<uint8_t>>(readWhole(path));
    auto archive = std::make_shared<ZipArchive>(data, ZipArchive::kExportLimits);
    for (const auto& entry : archive->entries()) {
      if (entry.name.ends_with("/") || entry.name.starts_with("__MACOSX/")) continue;
      std::string name = entry.name.substr(entry.name.rfind('/') == std::string::npos ? 0 : entry.name.rfind('/') + 1);
      files.push_back({name, [archive, &entry] { return archive->extract(entry); }});
    }
  }
  std::erase_if(files, [](const File& f) { return f.name.starts_with("."); });
  return parse(std::move(files), cancellation);
}

}  // namespace velto_import
