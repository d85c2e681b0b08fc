// Loads libvelto_core.so with dlopen, as a caller outside the program would, and reaches the
// bookmark readers only through their exported names and the header's signatures.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "import/core/velto_import.h"

namespace {

struct Library {
  void* handle = dlopen(VELTO_CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  decltype(&velto_import_chromium_bookmarks) chromium = symbol<decltype(chromium)>("velto_import_chromium_bookmarks");
  decltype(&velto_import_netscape_bookmarks) netscape = symbol<decltype(netscape)>("velto_import_netscape_bookmarks");
  decltype(&velto_import_buf_free) release = symbol<decltype(release)>("velto_import_buf_free");
  decltype(&velto_import_abi_version) version = symbol<decltype(version)>("velto_import_abi_version");

  template <typename F>
  F symbol(const char* name) {
    return handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
  }
};

Library& library() {
  static Library lib;
  return lib;
}

velto_import_bytes bytesOf(const std::string& text) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())), text.size()};
}

struct Reply {
  velto_import_status status;
  std::string text;
};

Reply take(velto_import_status status, velto_import_bytes& out) {
  Reply reply{status, std::string(reinterpret_cast<const char*>(out.ptr), out.len)};
  library().release(&out);
  return reply;
}

const std::string kChromium = R"({"roots":{"bookmark_bar":{"type":"folder","name":"","children":[
  {"type":"url","name":"A","url":"https://a.example/","date_added":"13300000000000000"}]}}})";

TEST(ImportCoreLibrary, AnswersEveryStatusThroughTheExportedFunctions) {
  Library& lib = library();
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  ASSERT_NE(lib.chromium, nullptr);
  ASSERT_NE(lib.netscape, nullptr);
  ASSERT_NE(lib.release, nullptr);
  ASSERT_NE(lib.version, nullptr);
  EXPECT_EQ(lib.version(), 1u);

  std::string json = kChromium, empty, html = "<DL><DT><A HREF=\"https://b.example/\">B</A></DL>";
  velto_import_bytes good = bytesOf(json), none = bytesOf(empty), page = bytesOf(html);
  velto_import_bytes nullFive{nullptr, 5}, nullHuge{nullptr, 67108865};
  struct Case {
    const char* what;
    std::function<velto_import_status(velto_import_bytes*)> call;
    velto_import_status status;
    std::string text;
  };
  const Case cases[] = {
      {"chromium ok", [&](auto* o) { return lib.chromium(&good, nullptr, o); }, VELTO_IMPORT_OK,
       R"({"type":"folder","title":"Bookmarks","children":[{"type":"folder","title":"Bookmarks Bar","children":[)"
       R"({"type":"url","title":"A","url":"https://a.example/","dateAdded":1655526400000}],"role":"toolbar"}]})"},
      {"chromium argument", [&](auto* o) { return lib.chromium(&nullFive, nullptr, o); }, VELTO_IMPORT_ARGUMENT,
       R"({"code":"argument"})"},
      {"chromium too large", [&](auto* o) { return lib.chromium(&nullHuge, &good, o); }, VELTO_IMPORT_TOO_LARGE,
       R"({"code":"tooLarge"})"},
      {"chromium not found", [&](auto* o) { return lib.chromium(nullptr, nullptr, o); }, VELTO_IMPORT_NOT_FOUND,
       R"({"code":"notFound"})"},
      {"chromium unreadable", [&](auto* o) { return lib.chromium(&none, nullptr, o); }, VELTO_IMPORT_UNREADABLE,
       R"({"code":"unreadable"})"},
      {"netscape ok", [&](auto* o) { return lib.netscape(&page, o); }, VELTO_IMPORT_OK,
       R"({"type":"folder","title":"Bookmarks","children":[{"type":"url","title":"B","url":"https://b.example/"}]})"},
      {"netscape argument", [&](auto* o) { return lib.netscape(&nullFive, o); }, VELTO_IMPORT_ARGUMENT,
       R"({"code":"argument"})"},
      {"netscape too large", [&](auto* o) { return lib.netscape(&nullHuge, o); }, VELTO_IMPORT_TOO_LARGE,
       R"({"code":"tooLarge"})"},
      {"netscape not found", [&](auto* o) { return lib.netscape(nullptr, o); }, VELTO_IMPORT_NOT_FOUND,
       R"({"code":"notFound"})"},
      {"netscape unreadable", [&](auto* o) { return lib.netscape(&none, o); }, VELTO_IMPORT_UNREADABLE,
       R"({"code":"unreadable"})"},
  };
  for (const Case& c : cases) {
    velto_import_bytes out{nullptr, 0};
    Reply reply = take(c.call(&out), out);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.text, c.text) << c.what;
    EXPECT_EQ(out.ptr, nullptr) << c.what;
  }

  EXPECT_EQ(lib.chromium(&good, nullptr, nullptr), VELTO_IMPORT_ARGUMENT);
  EXPECT_EQ(lib.netscape(&page, nullptr), VELTO_IMPORT_ARGUMENT);
}

TEST(ImportCoreLibrary, FreeingTwiceOrNothingIsHarmless) {
  Library& lib = library();
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  std::string json = kChromium;
  velto_import_bytes in = bytesOf(json), out{nullptr, 0};
  ASSERT_EQ(lib.chromium(&in, nullptr, &out), VELTO_IMPORT_OK);
  lib.release(&out);
  EXPECT_EQ(out.ptr, nullptr);
  EXPECT_EQ(out.len, 0u);
  lib.release(&out);
  lib.release(nullptr);
}

}  // namespace
