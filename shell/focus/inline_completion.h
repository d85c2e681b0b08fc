// Inline completion in the UI's address field: the UI's suggestion written into the field's editor
// after what the user typed and selected, kept while the user types characters that agree with it
// (the UI takes each kept keystroke back through takeKept), and turned into ordinary typing the
// moment anything else happens. FieldCopy lets copy and cut put the page's full URL on the
// pasteboard while the field's whole shortened text is selected. Positions count the editor's
// string units. Main thread only, except the kept records, which have their own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/responder.h"
#include "platform/appkit/text_view.h"
#include "platform/modules/module.h"
#include "platform/modules/module_definition.h"

namespace InlineKeep {

// 0 not applied, 1 the field already showed this completion, 2 the completion was written.
int complete(const appkit::TextViewRef& editor, int64_t tag, const std::string& typed, const std::string& completion);
// Puts the replacements on the field editor class once it exists; answers whether they are in place.
bool install();
void keepWhileTyping(int64_t tag, bool on);
void release(int64_t tag);
// [typed, completion] of the kept keystroke that spans start to end, or nothing.
std::vector<std::string> take(int64_t tag, int64_t start, int64_t end);
// Turns the kept typing (and the new typing) into real typing; true when the suggestion was on
// screen and is gone.
bool settle(const appkit::TextViewRef& editor, const std::optional<std::string>& typing, bool keepingSuggestion);
// The field editor class the replacements go on.
inline constexpr const char* kEditorClass = "RCTUIPlainPasteFieldEditor";

void resetForTesting();

}  // namespace InlineKeep

namespace FieldCopy {

// What the field shows for the current page and the URL to copy in its place; none clears it.
void setTarget(const std::optional<std::string>& shown, const std::optional<std::string>& url);
std::optional<std::string> url(const std::shared_ptr<appkit::NSResponder>& responder);

}  // namespace FieldCopy

class InlineCompletionModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
  int64_t complete(int64_t tag, const std::string& typed, const std::string& completion);
};
