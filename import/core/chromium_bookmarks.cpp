#include <charconv>
#include <nlohmann/json.hpp>

#include "import/core/readers.h"

namespace velto_import_core {
namespace {

using nlohmann::json;

constexpr int64_t k1601To1970Micros = 11644473600000000;

// Refuses more than kMaxNesting open arrays and objects before the parser sees the text, so a
// hostile file can't drive the recursive parser deep.
bool nestingWithinLimit(std::span<const uint8_t> bytes) {
  size_t depth = 0;
  bool inString = false, escaped = false;
  for (uint8_t c : bytes) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxNesting) return false;
    } else if (c == '}' || c == ']') {
      if (depth > 0) --depth;
    }
  }
  return true;
}

std::optional<double> dateAdded(const json& node) {
  auto it = node.find("date_added");
  if (it == node.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || (digits.front() == '-' && digits.size() == 1)) return std::nullopt;
  for (size_t i = digits.front() == '-' ? 1 : 0; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value <= k1601To1970Micros) return std::nullopt;
  return static_cast<double>(value - k1601To1970Micros) / 1000.0;
}

std::optional<Node> readNode(const json& object, size_t depth, size_t& counter) {
  if (counter >= kMaxNodes) return std::nullopt;
  Node node;
  if (auto it = object.find("name"); it != object.end() && it->is_string()) node.title = it->get<std::string>();
  node.dateAdded = dateAdded(object);
  auto type = object.find("type");
  if (type == object.end() || !type->is_string()) return std::nullopt;
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "url") {
    auto url = object.find("url");
    if (url == object.end() || !url->is_string() || url->get_ref<const std::string&>().empty()) return std::nullopt;
    ++counter;
    node.link = true;
    node.url = url->get<std::string>();
    return node;
  }
  if (kind != "folder") return std::nullopt;
  ++counter;
  node.children.emplace();
  auto children = object.find("children");
  if (depth < kMaxDepth && children != object.end() && children->is_array()) {
    for (const json& element : *children) {
      if (counter >= kMaxNodes) break;
      if (!element.is_object()) continue;
      if (auto child = readNode(element, depth + 1, counter)) node.children->push_back(std::move(*child));
    }
  }
  return node;
}

}  // namespace

std::optional<std::vector<Node>> chromiumRoots(std::span<const uint8_t> bytes, size_t& counter) {
  if (bytes.size() > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) bytes = bytes.subspan(3);
  if (!nestingWithinLimit(bytes)) return std::nullopt;
  json document = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  if (!document.is_object()) return std::nullopt;
  auto roots = document.find("roots");
  if (roots == document.end() || !roots->is_object()) return std::nullopt;

  static const struct {
    const char* key;
    const char* role;
    const char* title;
  } kRoots[] = {{"bookmark_bar", "toolbar", "Bookmarks Bar"},
                {"other", "other", "Other Bookmarks"},
                {"synced", "mobile", "Mobile Bookmarks"}};
  std::vector<Node> list;
  for (const auto& known : kRoots) {
    auto root = roots->find(known.key);
    if (root == roots->end() || !root->is_object()) continue;
    std::optional<Node> node = readNode(*root, 0, counter);
    if (!node || node->link || !node->children || node->children->empty()) continue;
    auto name = root->find("name");
    bool named = name != root->end() && name->is_string() && !name->get_ref<const std::string&>().empty();
    node->title = named ? name->get<std::string>() : known.title;
    node->role = known.role;
    list.push_back(std::move(*node));
  }
  return list;
}

Answer chromiumBookmarks(const Input& bookmarks, const Input& account) {
  using S = Input::State;
  if (bookmarks.state == S::absent && account.state == S::absent) return {Status::notFound, {}};
  if (bookmarks.state == S::tooLarge) return {Status::tooLarge, {}};
  size_t counter = 0;
  std::vector<Node> list;
  if (bookmarks.state == S::bytes) {
    auto roots = chromiumRoots(bookmarks.bytes, counter);
    if (!roots) return {Status::unreadable, {}};
    list = std::move(*roots);
  }
  if (account.state == S::bytes) {
    if (auto roots = chromiumRoots(account.bytes, counter)) {
      for (Node& root : *roots) {
        auto match = std::find_if(list.begin(), list.end(), [&](const Node& n) { return n.role == root.role; });
        if (match == list.end()) {
          list.push_back(std::move(root));
        } else {
          for (Node& child : *root.children) match->children->push_back(std::move(child));
        }
      }
    }
  }
  Node tree = Node::folder("Bookmarks");
  *tree.children = std::move(list);
  return {Status::ok, std::move(tree)};
}

}  // namespace velto_import_core
