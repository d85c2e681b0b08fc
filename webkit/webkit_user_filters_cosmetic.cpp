// Cosmetic filter lines and procedural selectors: the split of a line into its domains, exception
// mark and selector, and the translation of a procedural selector into its task list.
#include <array>
#include <charconv>

#include "base/json.h"
#include "base/strings.h"
#include "webkit/webkit_user_filters.h"

using velto::Value;

namespace {

// Matched as plain substrings anywhere in a selector, quoted text included. Besides the translated
// operators and actions, the list holds operators that are never translated, such as the
// matches-css family, and any ":-abp-" form, so proceduralJSON refuses a selector whose leftover
// plain part still holds one.
constexpr std::array<std::string_view, 22> kProceduralMarkers = {
    ":has-text(",     ":upward(",          ":remove(",      ":style(",        ":matches-css(",
    ":matches-css-before(", ":matches-css-after(", ":min-text-length(", ":xpath(", ":remove-attr(",
    ":remove-class(", ":watch-attr(",      ":matches-path(", ":matches-attr(", ":matches-prop(",
    ":matches-media(", ":others(",         ":shadow(",      ":spath(",        ":if(",
    ":if-not(",       ":-abp-"};

// Operator as written → task name.
std::optional<std::string_view> taskName(std::string_view name) {
  // Two written forms are aliases: "-abp-has" becomes "if" and "-abp-contains" becomes "has-text".
  // Action names are absent, so they give none here and isAction recognises them.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kOperators = {{
      {"has-text", "has-text"}, {"upward", "upward"}, {"min-text-length", "min-text-length"},
      {"xpath", "xpath"}, {"matches-path", "matches-path"}, {"matches-media", "matches-media"},
      {"others", "others"}, {"shadow", "shadow"}, {"spath", "spath"}, {"if", "if"}, {"if-not", "if-not"},
      {"-abp-has", "if"}, {"-abp-contains", "has-text"}}};
  for (const auto& [written, task] : kOperators)
    if (written == name) return task;
  return std::nullopt;
}

// An action acts on the matched elements; proceduralTasks keeps at most one, and no operator may
// follow it.
bool isAction(std::string_view name) {
  return name == "remove" || name == "style" || name == "remove-attr" || name == "remove-class";
}

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Strips ASCII whitespace only; other bytes stay.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && isWhite(text.back())) text.remove_suffix(1);
  return text;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Lower case only, since cosmeticParts lowers each domain before checking it; "~", and "*"
// anywhere but a trailing ".*", make a domain invalid.
bool isHostChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// Takes an optional sign and at least one digit. A leading "+" is removed before from_chars, which
// accepts only "-". "-1" gives -1 and "+3" gives 3; "2a" or a value outside the int64 range gives
// none.
std::optional<int64_t> decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// selector is the plain text before the first operator, tasks the ordered [name, argument] pairs,
// and action the single action's name and argument.
struct Tasks {
  std::string selector;
  Value::Array tasks;
  std::optional<std::pair<std::string, std::string>> action;
};

Value taskPair(std::string_view name, Value argument) {
  return Value(Value::Array{Value(std::string(name)), std::move(argument)});
}

// Text before the first operator forms the selector, and text between later operators becomes
// "spath" tasks. depth counts :if nesting, and anything above 7 is refused: seven nested levels
// pass, eight fail.
std::optional<Tasks> proceduralTasks(std::string_view text, int depth) {
  if (depth > 7) return std::nullopt;
  Tasks out;
  std::string plain;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto op = WebKitUserFilters::nextOperator(rest);
    // Once any task or action exists, plain text no longer joins the selector.
    bool started = !out.tasks.empty() || out.action;
    if (!op) {
      // With no further operator (an unclosed paren included), the remainder is kept as selector
      // text if nothing has started, else as a trailing "spath"; so ".x:remove() span" ends with
      // ["spath"," span"].
      if (!started) plain.append(rest);
      else out.tasks.push_back(taskPair("spath", Value(rest)));
      break;
    }
    std::string_view prefix = rest.substr(0, op->start);
    if (started) {
      if (!prefix.empty()) out.tasks.push_back(taskPair("spath", Value(prefix)));
      // Any operator after an action refuses the whole selector, as with
      // ".x:remove():has-text(a)".
      if (out.action) return std::nullopt;  // nothing may follow an action
    } else {
      plain.append(prefix);
    }
    if (isAction(op->name)) {
      if (op->name == "style" && !WebKitUserFilters::isSafeStyle(op->argument)) return std::nullopt;
      out.action = std::make_pair(op->name, op->argument);
    } else {
      // nextOperator returns only names that taskName or isAction accepts, so here the lookup
      // always has a value.
      std::string_view task = *taskName(op->name);
      if (task == "if" || task == "if-not") {
        // The argument of :if and :if-not is itself a procedural selector. It is translated one
        // level deeper and stored as an object with its selector and, if any, its tasks.
        auto inner = proceduralTasks(op->argument, depth + 1);
        if (!inner) return std::nullopt;
        Value::Object object{{"selector", inner->selector}};
        if (!inner->tasks.empty()) object.set("tasks", Value(std::move(inner->tasks)));
        out.tasks.push_back(taskPair(task, Value(std::move(object))));
      } else if ((task == "upward" || task == "min-text-length") && decimal(op->argument)) {
        out.tasks.push_back(taskPair(task, Value(*decimal(op->argument))));
      } else {
        out.tasks.push_back(taskPair(task, Value(op->argument)));
      }
    }
    rest = rest.substr(op->end);
  }
  std::string_view selector = trimmed(plain);
  // An empty plain part means the text began with an operator; "*" then stands for any element, as
  // for ":upward(div.box)".
  out.selector = selector.empty() ? "*" : std::string(selector);
  return out;
}

}  // namespace

// Returns none when the line has no "#", when its text before the first "#" holds "/", "$", "|" or
// "@", or when no separator with a non-empty body follows. Otherwise the parts come back, with
// valid false for a line that can't be used.
std::optional<WebKitUserFilters::Cosmetic> WebKitUserFilters::cosmeticParts(std::string_view line) {
  size_t hash = line.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  std::string_view domains = line.substr(0, hash);
  for (char c : domains)
    if (c == '/' || c == '$' || c == '|' || c == '@') return std::nullopt;
  // After the first "#": an optional "@", an optional marker, then "#" and a non-empty selector,
  // taking the longest separator that still leaves a match.
  std::string_view after = line.substr(hash + 1);
  std::optional<std::pair<bool, char>> separator;
  std::string_view body;
  // Tried in this order: "@" with a marker, "@" alone, a marker alone, then plain "#". A "#" with
  // nothing after it matches none of them, so "x##" is not cosmetic.
  for (int at = 1; at >= 0 && !separator; --at) {
    for (int mark = 1; mark >= 0 && !separator; --mark) {
      size_t p = 0;
      if (at) {
        if (p >= after.size() || after[p] != '@') continue;
        ++p;
      }
      char marker = 0;
      if (mark) {
        if (p >= after.size() || (after[p] != '?' && after[p] != '$' && after[p] != '%')) continue;
        marker = after[p++];
      }
      if (p >= after.size() || after[p] != '#' || p + 1 >= after.size()) continue;
      separator = std::make_pair(at == 1, marker);
      body = after.substr(p + 1);
    }
  }
  if (!separator) return std::nullopt;
  Cosmetic out;
  out.exception = separator->first;
  // Only no marker or "?" stays valid; "$" and "%" lines are split but marked invalid.
  out.valid = separator->second == 0 || separator->second == '?';
  size_t start = 0;
  // The "<=" lets the piece after the last comma be read; empty pieces are skipped, including the
  // single one an empty domain list gives.
  while (start <= domains.size()) {
    size_t comma = domains.find(',', start);
    if (comma == std::string_view::npos) comma = domains.size();
    std::string piece(trimmed(domains.substr(start, comma - start)));
    start = comma + 1;
    if (piece.empty()) continue;
    piece = velto::strings::lowerASCII(piece);
    std::string_view checked = piece;
    // A trailing ".*" is allowed, as in "shop.*"; the rest must be host characters, so
    // "~shop.test" is kept but invalid.
    if (checked.size() >= 2 && checked.substr(checked.size() - 2) == ".*") checked.remove_suffix(2);
    for (char c : checked)
      if (!isHostChar(c)) out.valid = false;
    out.domains.push_back(std::move(piece));
  }
  std::string_view selector = trimmed(body);
  out.selector = std::string(selector);
  // An empty selector, one starting with "^" or "+" (which includes "+js("), or any byte at or
  // above 0x80 makes the line invalid.
  if (selector.empty() || selector.front() == '^' || selector.front() == '+' || selector.rfind("+js(", 0) == 0)
    out.valid = false;
  for (char c : selector)
    if (static_cast<unsigned char>(c) >= 0x80) out.valid = false;
  return out;
}

bool WebKitUserFilters::isProcedural(std::string_view selector) {
  for (auto marker : kProceduralMarkers)
    if (selector.find(marker) != std::string_view::npos) return true;
  return false;
}

// Refused when translation fails or the plain part still holds a marker, as with the unclosed
// "div:has-text(a" or a marker inside quotes. Keys are sorted, so the text reads action, selector,
// tasks.
std::optional<std::string> WebKitUserFilters::proceduralJSON(std::string_view selector) {
  auto tasks = proceduralTasks(selector, 0);
  if (!tasks || isProcedural(tasks->selector)) return std::nullopt;
  Value::Object object{{"selector", tasks->selector}};
  if (!tasks->tasks.empty()) object.set("tasks", Value(std::move(tasks->tasks)));
  if (tasks->action)
    object.set("action", Value(Value::Array{Value(tasks->action->first), Value(tasks->action->second)}));
  std::string text = velto::JSONText(Value(std::move(object)), {.sortedKeys = true});
  if (text == "null") return std::nullopt;
  return text;
}

// Looks for a ":" outside quotes, brackets and parentheses, followed by a known name and "(";
// unknown names are passed over and the scan goes on. Inside quotes a backslash skips the next
// character. An operator whose paren never closes ends the scan with none. start is the colon's
// index and end the index after the closing paren.
std::optional<WebKitUserFilters::Operator> WebKitUserFilters::nextOperator(std::string_view text) {
  char quote = 0;
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '[' || c == '(') ++depth;
    else if (c == ']' || c == ')') --depth;
    else if (c == ':' && depth == 0) {
      size_t end = i + 1;
      while (end < text.size() && (isLetter(text[end]) || text[end] == '-')) ++end;
      std::string_view name = text.substr(i + 1, end - i - 1);
      if (!name.empty() && (taskName(name) || isAction(name)) && end < text.size() && text[end] == '(') {
        auto close = matchingParen(text, end + 1);
        if (!close) return std::nullopt;
        return Operator{std::string(name), std::string(text.substr(end + 1, *close - end - 1)), i, *close + 1};
      }
    }
  }
  return std::nullopt;
}

// from is just after an opening paren. Nested parens are counted and a backslash hides the next
// character, but quotes are not tracked; the result is the index of the closing paren.
std::optional<size_t> WebKitUserFilters::matchingParen(std::string_view text, size_t from) {
  int depth = 1;
  bool escaped = false;
  for (size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 1) return i;
      --depth;
    }
  }
  return std::nullopt;
}

bool WebKitUserFilters::isSafeStyle(std::string_view text) {
  // Refuses braces and backslashes, then "url(" in any letter case.
  if (text.find_first_of("{}\\") != std::string_view::npos) return false;
  return velto::strings::lowerASCII(text).find("url(") == std::string::npos;
}
