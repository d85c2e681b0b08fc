/*
 * Finds the app bundle around an executable and reads its Contents/Info.plist into a velto::Value
 * object through a small XML property-list parser. forExecutable recognises the Contents/MacOS or
 * Contents/Helpers layout; any other location becomes a bare bundle rooted at the executable's
 * folder. The main bundle is built on first use from the running executable and kept in a
 * mutex-guarded global. The testing setter swaps that bundle out but keeps the old one alive, so
 * references handed out earlier stay valid.
 */
#include "platform/foundation/bundle.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/strings.h"
#include "base/files.h"

namespace foundation {
namespace {

// Info files larger than this are not read. kMaxDepth bounds how deeply dicts and arrays may nest
// in the parser.
constexpr size_t kMaxInfoBytes = 4 * 1024 * 1024;
constexpr int kMaxDepth = 64;

// For example, "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string runningExecutable() {
  char buffer[4096];
  // readlink does not add a terminator, so only the n bytes it returns are used. A failure gives
  // an empty path, which forExecutable turns into a bare bundle at ".".
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// A small pull parser over the property-list XML subset.
class PlistReader {
 public:
  explicit PlistReader(std::string_view text) : text_(text) {}

  // The plist wrapper is optional: a bare value is also accepted. In both forms nothing but white
  // space, comments or declarations may follow, or the whole document fails. "<plist/>" yields a
  // null value.
  std::optional<velto::Value> document() {
    skipMisc();
    std::optional<velto::Value> result;
    if (text_.substr(pos_).starts_with("<plist")) {
      size_t close = text_.find('>', pos_);
      if (close == std::string_view::npos) return std::nullopt;
      // close lies at least six characters past pos_ here because the text starts with "<plist",
      // so close - 1 stays inside the text.
      bool empty = text_[close - 1] == '/';
      pos_ = close + 1;
      if (empty) return velto::Value();
      skipMisc();
      result = value(0);
      if (!result) return std::nullopt;
      skipMisc();
      if (!consume("</plist>")) return std::nullopt;
    } else {
      result = value(0);
      if (!result) return std::nullopt;
    }
    skipMisc();
    if (pos_ != text_.size()) return std::nullopt;
    return result;
  }

 private:
  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) ++pos_;
  }

  // White space, the XML declaration, comments and the document type.
  void skipMisc() {
    for (;;) {
      skipSpace();
      std::string_view rest = text_.substr(pos_);
      size_t end = std::string_view::npos;
      if (rest.starts_with("<?")) {
        end = text_.find("?>", pos_);
        if (end != std::string_view::npos) end += 2;
      } else if (rest.starts_with("<!--")) {
        end = text_.find("-->", pos_);
        if (end != std::string_view::npos) end += 3;
      } else if (rest.starts_with("<!")) {
        end = text_.find('>', pos_);
        if (end != std::string_view::npos) end += 1;
      } else {
        return;
      }
      // An unterminated comment or declaration swallows the rest of the text, so the parse that
      // follows fails for lack of input.
      if (end == std::string_view::npos) {
        pos_ = text_.size();
        return;
      }
      pos_ = end;
    }
  }

  bool consume(std::string_view token) {
    if (!text_.substr(pos_).starts_with(token)) return false;
    pos_ += token.size();
    return true;
  }

  // Reads "<name>" or "<name/>"; answers the name and whether it was empty.
  std::optional<std::pair<std::string, bool>> openTag() {
    skipMisc();
    if (pos_ >= text_.size() || text_[pos_] != '<' || text_.substr(pos_).starts_with("</")) return std::nullopt;
    size_t close = text_.find('>', pos_);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inside = text_.substr(pos_ + 1, close - pos_ - 1);
    // The name ends at the first white space, so any attributes are dropped.
    bool empty = !inside.empty() && inside.back() == '/';
    if (empty) inside.remove_suffix(1);
    size_t nameEnd = inside.find_first_of(" \t\r\n");
    std::string name(inside.substr(0, nameEnd));
    pos_ = close + 1;
    return std::make_pair(name, empty);
  }

  // The text up to "</name>", with entities decoded.
  std::optional<std::string> textUntilClose(const std::string& name) {
    std::string closing = "</" + name + ">";
    size_t end = text_.find(closing, pos_);
    if (end == std::string_view::npos) return std::nullopt;
    std::optional<std::string> decoded = decode(text_.substr(pos_, end - pos_));
    pos_ = end + closing.size();
    return decoded;
  }

  // A raw '<', an unknown entity or a missing ';' fails the whole scalar. A numeric reference is
  // appended as UTF-8: "&#x26;" has base 16 and digits "26", so it gives code 38, the character
  // '&'. Zero, surrogate codes and values past the Unicode range are rejected.
  static std::optional<std::string> decode(std::string_view raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '<') return std::nullopt;  // markup inside a scalar
      if (raw[i] != '&') {
        out += raw[i];
        continue;
      }
      size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) return std::nullopt;
      std::string_view entity = raw.substr(i + 1, semi - i - 1);
      if (entity == "amp") out += '&';
      else if (entity == "lt") out += '<';
      else if (entity == "gt") out += '>';
      else if (entity == "quot") out += '"';
      else if (entity == "apos") out += '\'';
      else if (entity.size() > 1 && entity[0] == '#') {
        std::string digits(entity.substr(1));
        int base = 10;
        if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
          base = 16;
          digits.erase(0, 1);
        }
        char* end = nullptr;
        errno = 0;
        unsigned long code = std::strtoul(digits.c_str(), &end, base);
        if (digits.empty() || *end || errno || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
          return std::nullopt;
        }
        velto::strings::appendUTF8(out, code);
      } else {
        return std::nullopt;
      }
      i = semi;
    }
    return out;
  }

  static std::string trimmed(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
  }

  // A depth past kMaxDepth fails, so at most 65 levels from the top value down are accepted. A
  // dict needs each member's value to follow a <key>; an empty <key/> gives the key "".
  std::optional<velto::Value> value(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    auto tag = openTag();
    if (!tag) return std::nullopt;
    auto& [name, empty] = *tag;
    if (name == "true" || name == "false") {
      if (!empty && !consume("</" + name + ">")) return std::nullopt;
      return velto::Value(name == "true");
    }
    if (name == "dict") {
      velto::Value::Object object;
      if (empty) return velto::Value(std::move(object));
      for (;;) {
        skipMisc();
        if (consume("</dict>")) return velto::Value(std::move(object));
        auto keyTag = openTag();
        if (!keyTag || keyTag->first != "key") return std::nullopt;
        std::string key;
        if (!keyTag->second) {
          auto text = textUntilClose("key");
          if (!text) return std::nullopt;
          key = std::move(*text);
        }
        auto member = value(depth + 1);
        if (!member) return std::nullopt;
        object.set(std::move(key), std::move(*member));
      }
    }
    if (name == "array") {
      velto::Value::Array array;
      if (empty) return velto::Value(std::move(array));
      for (;;) {
        skipMisc();
        if (consume("</array>")) return velto::Value(std::move(array));
        auto item = value(depth + 1);
        if (!item) return std::nullopt;
        array.push_back(std::move(*item));
      }
    }
    // Any other element name, including an unknown one, fails the parse.
    if (name != "string" && name != "integer" && name != "real" && name != "date" && name != "data") {
      return std::nullopt;
    }
    std::string text;
    if (!empty) {
      auto read = textUntilClose(name);
      if (!read) return std::nullopt;
      text = std::move(*read);
    }
    if (name == "string") return velto::Value(std::move(text));
    // A date is kept as its trimmed text and is not converted.
    if (name == "date") return velto::Value(trimmed(text));
    // Data is kept as its encoded text with all white space removed; it is not decoded.
    if (name == "data") {
      std::string compact;
      for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
      }
      return velto::Value(std::move(compact));
    }
    std::string number = trimmed(text);
    if (number.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    if (name == "integer") {
      long long parsed = std::strtoll(number.c_str(), &end, 10);
      // strtoll sets errno on overflow, so an integer out of range for long long fails, as does
      // any trailing character.
      if (*end || errno) return std::nullopt;
      return velto::Value(parsed);
    }
    double parsed = std::strtod(number.c_str(), &end);
    if (*end) return std::nullopt;
    return velto::Value(parsed);
  }

  std::string_view text_;
  size_t pos_ = 0;
};

std::mutex gMainLock;
Bundle* gMain = nullptr;
// Main bundles that were replaced stay alive: callers may still hold a reference.
std::vector<std::unique_ptr<Bundle>>* gReplaced = new std::vector<std::unique_ptr<Bundle>>();

}  // namespace

// Any parse failure gives a null value, not a partial result.
velto::Value Bundle::parsePropertyList(std::string_view xml) {
  PlistReader reader(xml);
  std::optional<velto::Value> result = reader.document();
  return result ? std::move(*result) : velto::Value();
}

// executablePath_ is set only when CFBundleExecutable is a non-empty string.
Bundle::Bundle(std::string path) : bundlePath_(std::move(path)) {
  resourcePath_ = velto::files::joinPath(bundlePath_, "Contents/Resources");
  readInfo();
  const velto::Value& executable = objectForInfoDictionaryKey("CFBundleExecutable");
  if (executable.isString() && !executable.asString().empty()) {
    executablePath_ = velto::files::joinPath(bundlePath_, "Contents/MacOS/" + executable.asString());
  }
}

void Bundle::readInfo() {
  velto::files::ReadResult read =
      velto::files::readBounded(velto::files::joinPath(bundlePath_, "Contents/Info.plist"), kMaxInfoBytes);
  // A read that does not finish ok, or a top value that is not a dict, leaves info_ as it was, and
  // every key lookup then answers null.
  if (read.status != velto::files::ReadStatus::ok) return;
  velto::Value parsed = parsePropertyList(read.contents);
  if (parsed.isObject()) info_ = std::move(parsed);
}

// For "/Apps/X.app/Contents/MacOS/X", folder is ".../Contents/MacOS" and the bundle is
// "/Apps/X.app". The given path replaces whatever Info.plist names. For "/usr/bin/tool", the bare
// bundle and its resources are both "/usr/bin", and no Info.plist is read.
Bundle Bundle::forExecutable(const std::string& executable) {
  std::string folder = parentOf(executable);
  std::string contents = parentOf(folder);
  std::string folderName = nameOf(folder);
  if ((folderName == "MacOS" || folderName == "Helpers") && nameOf(contents) == "Contents") {
    Bundle bundle(parentOf(contents));
    bundle.executablePath_ = executable;
    return bundle;
  }
  Bundle bare;
  bare.bundlePath_ = folder;
  bare.resourcePath_ = folder;
  bare.executablePath_ = executable;
  return bare;
}

Bundle& Bundle::main() {
  std::lock_guard<std::mutex> lock(gMainLock);
  // Built once, under the lock, and never deleted, so the returned reference stays valid.
  if (!gMain) gMain = new Bundle(forExecutable(runningExecutable()));
  return *gMain;
}

void Bundle::setMainBundlePathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(gMainLock);
  if (gMain) gReplaced->emplace_back(gMain);
  // An empty path rebuilds the bundle from the running executable, as main() would.
  gMain = new Bundle(path.empty() ? forExecutable(runningExecutable()) : Bundle(path));
}

std::string Bundle::bundleIdentifier() const {
  const velto::Value& id = objectForInfoDictionaryKey("CFBundleIdentifier");
  return id.isString() ? id.asString() : std::string();
}

std::string Bundle::shortVersionString() const {
  const velto::Value& version = objectForInfoDictionaryKey("CFBundleShortVersionString");
  return version.isString() ? version.asString() : std::string();
}

// Answers a reference into info_, or the shared null value when info_ is not an object or lacks
// the key.
const velto::Value& Bundle::objectForInfoDictionaryKey(std::string_view key) const {
  if (!info_.isObject()) return velto::Value::null();
  const velto::Value* found = info_.find(key);
  return found ? *found : velto::Value::null();
}

}  // namespace foundation
