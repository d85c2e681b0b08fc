/*
 * Combines the engine's page script with a metrics script into one function expression, so each
 * page message reaches the metrics receiver before the page's own; when either script is not a
 * parenthesised function expression, the page script comes back as given.
 */
#include "host/page_script.h"

namespace velto_host {
namespace {

// An all-blank or empty text gives an empty string, which then fails the parenthesis test.
std::string trimmedAll(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

bool parenthesised(const std::string& text) { return text.size() >= 2 && text.front() == '(' && text.back() == ')'; }

}  // namespace

std::string WithPageMetrics(const std::string& pageScript, const std::string& metricsScript) {
  std::string page = trimmedAll(pageScript);
  std::string metrics = trimmedAll(metricsScript);
  // The untrimmed page script is returned, so a refused wrap leaves the text byte for byte.
  if (!parenthesised(page) || !parenthesised(metrics)) return pageScript;
  // A throwing or non-function metrics factory leaves the page receiver unwrapped.
  return "((post) => {\n"
         "  const receive = " + page + "(post);\n"
         "  let metrics = null;\n"
         "  try { metrics = " + metrics + "(post); } catch (e) { metrics = null; }\n"
         "  if (typeof receive !== 'function' || typeof metrics !== 'function') return receive;\n"
         "  return (kind, json) => {\n"
         "    try { metrics(kind, json); } catch (e) {}\n"
         "    return receive(kind, json);\n"
         "  };\n"
         "})";
}

}  // namespace velto_host
