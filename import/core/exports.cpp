// The exported C functions: classify the arguments, run the reader, hand over the tree or the
// failure object in a buffer of exactly its length.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/secret_bytes.h"
#include "import/core/readers.h"
#include "import/core/velto_import.h"

namespace velto_import_core {
namespace {

enum class Classified { ok, argument };

Classified classify(const velto_import_bytes* argument, Input& input) {
  if (argument == nullptr) {
    input.state = Input::State::absent;
  } else if (argument->len > kMaxInput) {
    input.state = Input::State::tooLarge;
  } else if (argument->len == 0) {
    input.state = Input::State::bytes;
  } else if (argument->ptr == nullptr) {
    return Classified::argument;
  } else {
    input.state = Input::State::bytes;
    input.bytes = {argument->ptr, argument->len};
  }
  return Classified::ok;
}

const char* code(Status status) {
  switch (status) {
    case Status::argument: return "argument";
    case Status::tooLarge: return "tooLarge";
    case Status::notFound: return "notFound";
    default: return "unreadable";
  }
}

velto_import_status hand(const std::string& text, Status status, velto_import_bytes* out) {
  out->ptr = nullptr;
  out->len = 0;
  if (!text.empty()) {
    auto* buffer = static_cast<uint8_t*>(std::malloc(text.size()));
    if (buffer == nullptr) return static_cast<velto_import_status>(Status::unreadable);
    std::memcpy(buffer, text.data(), text.size());
    out->ptr = buffer;
    out->len = text.size();
  }
  return static_cast<velto_import_status>(status);
}

velto_import_status answer(const Answer& result, velto_import_bytes* out) {
  std::string text;
  if (result.status == Status::ok) {
    writeJSON(result.tree, text);
  } else {
    text = std::string("{\"code\":\"") + code(result.status) + "\"}";
  }
  return hand(text, result.status, out);
}

velto_import_status failure(Status status, velto_import_bytes* out) { return answer({status, {}}, out); }

}  // namespace
}  // namespace velto_import_core

using namespace velto_import_core;

extern "C" {

velto_import_status velto_import_chromium_bookmarks(const velto_import_bytes* bookmarks,
                                                    const velto_import_bytes* accountBookmarks,
                                                    velto_import_bytes* out) noexcept {
  if (out == nullptr) return VELTO_IMPORT_ARGUMENT;
  try {
    Input first, second;
    if (classify(bookmarks, first) != Classified::ok || classify(accountBookmarks, second) != Classified::ok)
      return failure(Status::argument, out);
    return answer(chromiumBookmarks(first, second), out);
  } catch (...) {
    return failure(Status::unreadable, out);
  }
}

velto_import_status velto_import_netscape_bookmarks(const velto_import_bytes* html, velto_import_bytes* out) noexcept {
  if (out == nullptr) return VELTO_IMPORT_ARGUMENT;
  try {
    Input input;
    if (classify(html, input) != Classified::ok) return failure(Status::argument, out);
    return answer(netscapeBookmarks(input), out);
  } catch (...) {
    return failure(Status::unreadable, out);
  }
}

void velto_import_buf_free(velto_import_bytes* buffer) noexcept {
  if (buffer == nullptr) return;
  if (buffer->ptr != nullptr && buffer->len != 0) {
    velto::wipe(buffer->ptr, buffer->len);
    std::free(buffer->ptr);
  }
  buffer->ptr = nullptr;
  buffer->len = 0;
}

}  // extern "C"
