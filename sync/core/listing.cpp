/*
 * Parses a listing request with a SAX reader that accepts the object form or the array form and
 * refuses a repeated or unknown member as it streams past. It then sorts the file names into
 * records to open, placeholders pending and ids present. The sets built while listing hold views
 * into the request's strings, while the reply holds its own copies.
 */
#include "sync/core/listing.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "base/json.h"
#include "base/value.h"
#include "sync/core/base32.h"

namespace velto_core {

namespace {

// Accepts exactly the request's shape while parsing, so that a repeated member is seen (a parsed
// object would have kept only one of them).
class RequestReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit RequestReader(ListingRequest& request) : request_(request) {}

  // Done alone is not enough: an object without "names" also ends in Done, and is refused here.
  bool complete() const { return state_ == State::Done && hasNames_; }

  bool start_object(std::size_t) override {
    if (state_ != State::Top) return false;
    state_ = State::InObject;
    return true;
  }
  // Each flag lets its member through once, so a second "names" or "known" stops the parse;
  // target_ then points at the list the coming array fills.
  bool key(string_t& name) override {
    if (state_ != State::InObject) return false;
    if (name == "names" && !hasNames_) {
      hasNames_ = true;
      target_ = &request_.names;
    } else if (name == "known" && !hasKnown_) {
      hasKnown_ = true;
      target_ = &request_.known;
    } else {
      return false;
    }
    state_ = State::ObjectValue;
    return true;
  }
  bool end_object() override {
    if (state_ != State::InObject) return false;
    state_ = State::Done;
    return true;
  }

  // In the array form the first inner array fills names and the second fills known. A third, or an
  // array nested inside a list, reaches a refusing branch; for example, [[],[],[]] fails at the
  // third start with elements_ at 2.
  bool start_array(std::size_t) override {
    switch (state_) {
      case State::Top:
        state_ = State::InTopArray;
        return true;
      case State::ObjectValue:
        state_ = State::InObjectList;
        return true;
      case State::InTopArray:
        if (elements_ == 0) {
          hasNames_ = true;
          target_ = &request_.names;
        } else if (elements_ == 1) {
          hasKnown_ = true;
          target_ = &request_.known;
        } else {
          return false;
        }
        ++elements_;
        state_ = State::InArrayList;
        return true;
      default:
        return false;
    }
  }
  bool end_array() override {
    switch (state_) {
      case State::InObjectList:
        state_ = State::InObject;
        return true;
      case State::InArrayList:
        state_ = State::InTopArray;
        return true;
      case State::InTopArray:
        if (elements_ == 0) return false;
        state_ = State::Done;
        return true;
      default:
        return false;
    }
  }

  // Strings are taken only inside a member's list, so a bare string member or a string straight in
  // the top array stops the parse.
  bool string(string_t& value) override {
    if (state_ != State::InObjectList && state_ != State::InArrayList) return false;
    target_->push_back(std::move(value));
    return true;
  }

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class State { Top, InObject, ObjectValue, InObjectList, InTopArray, InArrayList, Done };

  ListingRequest& request_;
  State state_ = State::Top;
  std::vector<std::string>* target_ = nullptr;
  bool hasNames_ = false;
  bool hasKnown_ = false;
  int elements_ = 0;
};

bool ends_with(std::string_view text, std::string_view end) { return text.size() >= end.size() && text.ends_with(end); }

velto::Value list_value(const std::vector<std::string>& ids) {
  velto::Value::Array array;
  array.reserve(ids.size());
  for (const std::string& id : ids) array.emplace_back(id);
  return velto::Value(std::move(array));
}

}  // namespace

std::optional<ListingRequest> ListingRequest::parse(std::span<const uint8_t> json) {
  // The parser takes a zero byte for the end of the text and skips a leading byte order mark, so
  // "{...}\0junk" or a marked text would pass; neither byte can stand in a JSON text as it is
  // (a zero in a string must be escaped), so they are refused here.
  static constexpr uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
  if (std::find(json.begin(), json.end(), uint8_t{0}) != json.end()) return std::nullopt;
  if (json.size() >= 3 && std::equal(json.begin(), json.begin() + 3, kByteOrderMark)) return std::nullopt;
  ListingRequest request;
  RequestReader reader(request);
  // strict makes the parser refuse anything but whitespace after the value, which turns away {...}
  // x and {...}{}.
  bool parsed = nlohmann::json::sax_parse(json.data(), json.data() + json.size(), &reader, nlohmann::json::input_format_t::json,
                                          /*strict=*/true);
  // A parse that ran to the end still needs names, so {} and {"known":[]} fail here.
  if (!parsed || !reader.complete()) return std::nullopt;
  return request;
}

// Names are sorted as bytes first, and every reply list follows that order. present follows the
// sorted names, not the ids, so ".b….qms.icloud" puts b before a record "a….qms", because '.'
// sorts below letters.
ListingReply ListingReply::list(const ListingRequest& request) {
  static constexpr std::string_view kRecord = ".qms";
  static constexpr std::string_view kPlaceholder = ".qms.icloud";

  std::set<std::string_view> known(request.known.begin(), request.known.end());
  std::vector<std::string_view> names(request.names.begin(), request.names.end());
  std::sort(names.begin(), names.end());

  ListingReply reply;
  std::set<std::string_view> seen;
  for (std::string_view name : names) {
    if (name.empty()) continue;
    // Twelve is the leading dot plus the eleven bytes of ".qms.icloud", so the dot and the suffix
    // cannot overlap. ".qms.icloud" alone is too short, and it is not a record either.
    if (name.size() >= 12 && name.front() == '.' && ends_with(name, kPlaceholder)) {
      std::string_view id = name.substr(1, name.size() - 1 - kPlaceholder.size());
      // A placeholder is pending only when its id is seen for the first time, so a repeated
      // placeholder adds nothing to pending.
      if (velto_sync_core::is_tag(id) && seen.insert(id).second) {
        reply.present.emplace_back(id);
        if (!known.contains(id)) reply.pending.emplace_back(id);
      }
      continue;
    }
    if (ends_with(name, kRecord)) {
      std::string_view id = name.substr(0, name.size() - kRecord.size());
      if (velto_sync_core::is_tag(id)) {
        // A record goes to open on every occurrence, repeats included, unless known. It joins
        // present only once, a slot shared with any placeholder of the same id.
        if (seen.insert(id).second) reply.present.emplace_back(id);
        if (!known.contains(id)) reply.open.emplace_back(id);
      }
    }
  }
  return reply;
}

std::string ListingReply::json() const {
  velto::Value reply(velto::Value::Object{
      {"open", list_value(open)}, {"pending", list_value(pending)}, {"present", list_value(present)}});
  return velto::JSONText(reply);
}

}  // namespace velto_core
