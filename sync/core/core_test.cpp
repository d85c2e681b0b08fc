// Loads libvelto_core.so as the app does and calls it only through the public header's
// signatures. The test also stands in for the system random sources (OpenSSL's RAND_bytes and the C
// library's getrandom, which the library looks up at load time and finds in this executable first),
// so that they can fail on demand.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "sync/core/test_support.h"
#include "sync/core/velto_core.h"

namespace {
// Shared by both random overrides below; a test sets it, makes its calls and clears it before
// checking, so later calls get real randomness.
std::atomic<bool> randomFails{false};
}

// Issues the system call directly: calling getrandom by name here would resolve to this same
// function and recurse.
extern "C" __attribute__((visibility("default"))) ssize_t getrandom(void* out, size_t size, unsigned flags) {
  if (randomFails) {
    errno = EIO;
    return -1;
  }
  return ::syscall(SYS_getrandom, out, size, flags);
}

// Returns 1 or 0 as OpenSSL does, and loops because getrandom may return fewer bytes than asked; a
// zero or error return fails the whole request.
extern "C" __attribute__((visibility("default"))) int RAND_bytes(unsigned char* out, int size) {
  if (randomFails) return 0;
  for (int done = 0; done < size;) {
    ssize_t n = getrandom(out + done, static_cast<size_t>(size - done), 0);
    if (n <= 0) return 0;
    done += static_cast<int>(n);
  }
  return 1;
}

namespace velto_core_test {
namespace {

// Both opened with dlopen and read as a plain file by exportedNames.
const char* kLibrary = VELTO_CORE_LIBRARY;

struct Core {
  // RTLD_NOW resolves every undefined symbol at load, so a missing dependency shows up as a null
  // handle rather than at a first call; RTLD_LOCAL keeps the library's symbols out of the global
  // scope.
  Core() : handle(dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL)) {}
  ~Core() {
    if (handle) dlclose(handle);
  }
  template <typename F>
  F find(const char* name) const {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
  void* handle;
};

// Loaded once on first use, which happens while the function constants below are initialized.
const Core& core() {
  static Core loaded;
  return loaded;
}

// Each function under the type its declaration in the header gives it.
#define VELTO_FUNCTION(name) const auto name = core().find<decltype(&::name)>(#name)
// These constants shadow the header's declarations inside this namespace, so every call in the
// tests goes through the pointer dlsym found rather than a link-time symbol.
VELTO_FUNCTION(velto_abi_version);
VELTO_FUNCTION(velto_import_abi_version);
VELTO_FUNCTION(velto_buf_free);
VELTO_FUNCTION(velto_phrase_generate_entropy);
VELTO_FUNCTION(velto_phrase_from_entropy);
VELTO_FUNCTION(velto_phrase_to_entropy);
VELTO_FUNCTION(velto_sync_keys_new);
VELTO_FUNCTION(velto_sync_keys_free);
VELTO_FUNCTION(velto_sync_chain_tag);
VELTO_FUNCTION(velto_sync_scope_tag);
VELTO_FUNCTION(velto_sync_new_file_id);
VELTO_FUNCTION(velto_sync_seal);
VELTO_FUNCTION(velto_sync_open);
VELTO_FUNCTION(velto_sync_seal_password);
VELTO_FUNCTION(velto_sync_open_password);
VELTO_FUNCTION(velto_vault_list);
#undef VELTO_FUNCTION

// Passes the library's own velto_buf_free to callWith, so output blocks can go back to the library
// that allocated them.
template <typename F, typename... Args>
Reply call(F function, Args... args) {
  return callWith(velto_buf_free, function, args...);
}

// Owns a handle made from 32 bytes all equal to fill, so Keys(1) and Keys(2) differ; a failed
// velto_sync_keys_new leaves keys_ null, which velto_sync_keys_free accepts.
class Keys {
 public:
  explicit Keys(uint8_t fill) {
    std::vector<uint8_t> entropy(32, fill);
    velto_sync_keys_new(entropy.data(), entropy.size(), &keys_);
  }
  ~Keys() { velto_sync_keys_free(keys_); }
  const velto_sync_keys* get() const { return keys_; }

 private:
  velto_sync_keys* keys_ = nullptr;
};

// Both are 26 characters of the base32 alphabet; kTag is the scope tag of every seal and open
// below.
const std::string kTag = "abcdefghijklmnopqrstuvwxyz";
const std::string kId = "234567abcdefghijklmnopqrst";

// Opening with an id other than the one sealed with is rejected as authentication, which a row
// below relies on.
Reply seal(const velto_sync_keys* keys, std::string_view datum, std::string_view id = kId) {
  return call(velto_sync_seal, keys, reinterpret_cast<const uint8_t*>(datum.data()), datum.size(), kTag.data(),
              kTag.size(), id.data(), id.size());
}
Reply open(const velto_sync_keys* keys, std::string_view record, std::string_view id = kId) {
  return call(velto_sync_open, keys, reinterpret_cast<const uint8_t*>(record.data()), record.size(), kTag.data(),
              kTag.size(), id.data(), id.size());
}
Reply toEntropy(std::string_view phrase) { return call(velto_phrase_to_entropy, phrase.data(), phrase.size()); }

// 24 words; the success row checks this is what velto_phrase_from_entropy gives for 32 zero bytes.
std::string zeroPhrase() {
  std::string phrase;
  for (int i = 0; i < 23; ++i) phrase += "abandon ";
  return phrase + "art";
}

// The names the library's dynamic symbol table defines.
std::set<std::string> exportedNames(const std::string& path) {
  // Takes the image as 64-bit ELF; a file shorter than an ELF header gives an empty set.
  std::ifstream file(path, std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    // sh_link of the dynamic symbol table names the section holding its strings; st_name is an
    // offset into it.
    const char* strings = image.data() + sections[sections[i].sh_link].sh_offset;
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
    size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    for (size_t s = 0; s < count; ++s) {
      int binding = ELF64_ST_BIND(symbols[s].st_info);
      // Undefined entries are the library's imports, so only symbols it defines as global or weak
      // count.
      if (symbols[s].st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK))
        names.insert(strings + symbols[s].st_name);
    }
  }
  return names;
}

// Comparing whole sets fails on an extra name as well as a missing one; the loop then checks each
// name, import functions included, resolves through the handle.
TEST(CoreLibraryTest, ExportsExactlyTheInterface) {
  ASSERT_NE(core().handle, nullptr) << dlerror();
  std::set<std::string> expected = {
      "velto_abi_version",       "velto_import_abi_version", "velto_buf_free",        "velto_phrase_generate_entropy",
      "velto_phrase_from_entropy", "velto_phrase_to_entropy", "velto_sync_keys_new",   "velto_sync_keys_free",
      "velto_sync_chain_tag",    "velto_sync_scope_tag",     "velto_sync_new_file_id", "velto_sync_seal",
      "velto_sync_open",         "velto_sync_seal_password", "velto_sync_open_password", "velto_vault_list",
      "velto_import_chromium_bookmarks", "velto_import_netscape_bookmarks", "velto_import_buf_free"};
  EXPECT_EQ(exportedNames(kLibrary), expected);
  for (const std::string& name : expected) EXPECT_NE(dlsym(core().handle, name.c_str()), nullptr) << name;
}

TEST(CoreLibraryTest, VersionIsOneUnderBothNames) {
  EXPECT_EQ(velto_abi_version(), 1u);
  EXPECT_EQ(velto_import_abi_version(), 1u);
  // An alias gives both names one address.
  EXPECT_EQ(reinterpret_cast<void*>(velto_abi_version), reinterpret_cast<void*>(velto_import_abi_version));
}

// One row for each status the interface can return, with the detail it writes.
TEST(CoreLibraryTest, EveryStatusWithItsDetail) {
  Keys keys(1), other(2);
  std::string record = seal(keys.get(), "datum").output;
  std::string phrase = zeroPhrase();
  // Replaces the last word, art, with zoo: 24 listed words whose checksum no longer matches.
  std::string wrongChecksum = phrase.substr(0, phrase.size() - 3) + "zoo";
  // A lone lead byte with no continuation byte.
  const std::string badUTF8 = "\xc3";
  std::vector<uint8_t> zeros(32, 0);

  // The unknown word row shows indexes count from zero: qqqq follows three abandons, and
  // phrase.substr(31) starts at the space before the fifth word, keeping 24 words; the too-large
  // row is one byte over the 4096 limit.
  struct Row {
    const char* what;
    Reply reply;
    velto_status status;
    std::string detail;
  } rows[] = {
      {"success", call(velto_phrase_from_entropy, zeros.data(), zeros.size()), VELTO_OK, phrase},
      {"null handle", seal(nullptr, "datum"), VELTO_BAD_ARGUMENT, R"({"code":"argument"})"},
      {"short entropy", call(velto_phrase_from_entropy, zeros.data(), size_t{31}), VELTO_BAD_ARGUMENT,
       R"({"code":"argument"})"},
      {"text not UTF-8", call(velto_sync_scope_tag, keys.get(), badUTF8.data(), badUTF8.size()), VELTO_BAD_ARGUMENT,
       R"({"code":"utf8"})"},
      {"not a listing request", call(velto_vault_list, reinterpret_cast<const uint8_t*>("[1]"), size_t{3}),
       VELTO_BAD_ARGUMENT, R"({"code":"json"})"},
      {"too large", toEntropy(std::string(4097, 'a')), VELTO_TOO_LARGE, R"({"code":"tooLarge"})"},
      {"format", open(keys.get(), record.substr(0, 35)), VELTO_FORMAT, R"({"code":"format"})"},
      {"authentication", open(keys.get(), record, "zyxwvutsrqponmlkjihgfedcba"), VELTO_AUTHENTICATION,
       R"({"code":"authentication"})"},
      {"other keys", open(other.get(), record), VELTO_AUTHENTICATION, R"({"code":"authentication"})"},
      {"word count", toEntropy("abandon art"), VELTO_PHRASE_ERROR, R"({"code":"wordCount","count":2})"},
      {"unknown word", toEntropy("abandon abandon abandon qqqq" + phrase.substr(31)), VELTO_PHRASE_ERROR,
       R"({"code":"unknownWord","index":3})"},
      {"checksum", toEntropy(wrongChecksum), VELTO_PHRASE_ERROR, R"({"code":"checksum"})"},
  };
  // Details must be compact JSON opening with the code key; the writer sorts keys, and code sorts
  // before count and index.
  for (const Row& row : rows) {
    EXPECT_EQ(row.reply.status, row.status) << row.what;
    EXPECT_EQ(row.reply.output, row.detail) << row.what;
    if (row.status != VELTO_OK) {
      EXPECT_EQ(row.reply.output.find_first_of(" \n\t"), std::string::npos) << row.what;
      EXPECT_TRUE(row.reply.output.starts_with(R"({"code":)")) << row.what;
    }
  }
}

// Each of the three calls needs fresh randomness; the last line shows a call succeeds again once
// the switch is cleared.
TEST(CoreLibraryTest, ARandomSourceThatFailsGivesStatusSix) {
  Keys keys(1);
  randomFails = true;
  Reply replies[] = {call(velto_phrase_generate_entropy), call(velto_sync_new_file_id), seal(keys.get(), "datum")};
  randomFails = false;
  for (const Reply& reply : replies) {
    EXPECT_EQ(reply.status, VELTO_RANDOM_FAILURE);
    EXPECT_EQ(reply.output, R"({"code":"random"})");
  }
  EXPECT_EQ(call(velto_sync_new_file_id).status, VELTO_OK);
}

TEST(CoreLibraryTest, AnOutputThatIsntEmptyIsLeftAsItWas) {
  Keys keys(1);
  velto_buf buffer{nullptr, 0};
  ASSERT_EQ(velto_sync_chain_tag(keys.get(), &buffer), VELTO_OK);
  uint8_t* held = buffer.ptr;
  std::string tag(reinterpret_cast<char*>(buffer.ptr), buffer.len);
  EXPECT_EQ(tag.size(), 26u);

  std::string name = "scope";
  std::vector<uint8_t> zeros(32, 0);
  velto_status statuses[] = {
      velto_sync_chain_tag(keys.get(), &buffer),
      velto_sync_scope_tag(keys.get(), name.data(), name.size(), &buffer),
      velto_sync_new_file_id(&buffer),
      velto_phrase_generate_entropy(&buffer),
      velto_phrase_from_entropy(zeros.data(), zeros.size(), &buffer),
      // Even a call whose arguments are wrong answers 7 first.
      velto_sync_seal(nullptr, nullptr, 5, nullptr, 0, nullptr, 0, &buffer),
  };
  for (velto_status status : statuses) EXPECT_EQ(status, VELTO_OUTPUT_NOT_EMPTY);
  // The held block and its bytes outlive every rejected call.
  EXPECT_EQ(buffer.ptr, held);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.ptr), buffer.len), tag);

  velto_buf_free(&buffer);
  EXPECT_EQ(buffer.ptr, nullptr);
  EXPECT_EQ(buffer.len, 0u);
  // After velto_buf_free resets the record it is valid output again, and the same keys give the
  // same chain tag.
  EXPECT_EQ(velto_sync_chain_tag(keys.get(), &buffer), VELTO_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.ptr), buffer.len), tag);
  velto_buf_free(&buffer);

  // A stale length alone also counts as not empty.
  velto_buf stale{nullptr, 3};
  // ptr is null but len is 3; either field set counts as not empty.
  EXPECT_EQ(velto_sync_new_file_id(&stale), VELTO_OUTPUT_NOT_EMPTY);
  EXPECT_EQ(stale.len, 3u);
}

// With no record to write into, these calls return the status alone; velto_vault_list is rejected
// before its null request is looked at.
TEST(CoreLibraryTest, ANullOutputIsABadArgumentWithNothingWritten) {
  Keys keys(1);
  std::string phrase = zeroPhrase();
  EXPECT_EQ(velto_phrase_to_entropy(phrase.data(), phrase.size(), nullptr), VELTO_BAD_ARGUMENT);
  EXPECT_EQ(velto_sync_chain_tag(keys.get(), nullptr), VELTO_BAD_ARGUMENT);
  EXPECT_EQ(velto_vault_list(nullptr, 0, nullptr), VELTO_BAD_ARGUMENT);
  EXPECT_EQ(velto_phrase_generate_entropy(nullptr), VELTO_BAD_ARGUMENT);
}

TEST(CoreLibraryTest, FreeingIsSafeForEmptyAndNullRecords) {
  velto_buf_free(nullptr);
  velto_buf empty{nullptr, 0};
  velto_buf_free(&empty);
  EXPECT_EQ(empty.ptr, nullptr);
  EXPECT_EQ(empty.len, 0u);
  velto_sync_keys_free(nullptr);
}

// A handle output has no detail record, so only bare statuses come back; 33 bytes are allocated so
// 31 and 33 can both be passed.
TEST(CoreLibraryTest, KeysAreMadeOnlyIntoAnEmptyVariableWithoutDetail) {
  std::vector<uint8_t> entropy(33, 4);
  velto_sync_keys* keys = nullptr;
  EXPECT_EQ(velto_sync_keys_new(entropy.data(), 31, &keys), VELTO_BAD_ARGUMENT);
  EXPECT_EQ(velto_sync_keys_new(entropy.data(), 33, &keys), VELTO_BAD_ARGUMENT);
  EXPECT_EQ(velto_sync_keys_new(nullptr, 32, &keys), VELTO_BAD_ARGUMENT);
  EXPECT_EQ(keys, nullptr);
  EXPECT_EQ(velto_sync_keys_new(entropy.data(), 32, nullptr), VELTO_BAD_ARGUMENT);

  ASSERT_EQ(velto_sync_keys_new(entropy.data(), 32, &keys), VELTO_OK);
  velto_sync_keys* first = keys;
  // The occupied variable keeps its first handle, which is still the one freed below.
  EXPECT_EQ(velto_sync_keys_new(entropy.data(), 32, &keys), VELTO_OUTPUT_NOT_EMPTY);
  EXPECT_EQ(keys, first);
  Reply tag = call(velto_sync_chain_tag, keys);
  EXPECT_EQ(tag.output.size(), 26u);
  velto_sync_keys_free(keys);
}

TEST(CoreLibraryTest, RecordsAndPasswordsGoRoundThroughTheLibrary) {
  Keys keys(7);
  // An empty datum still seals to a 1056-byte record and opens back to an empty result.
  Reply record = seal(keys.get(), "");
  ASSERT_EQ(record.status, VELTO_OK);
  EXPECT_EQ(record.output.size(), 1056u);
  Reply datum = open(keys.get(), record.output);
  EXPECT_EQ(datum.status, VELTO_OK);
  EXPECT_TRUE(datum.empty);

  // For these inputs the sealed password is 84 bytes, and opening it with the same origin and user
  // gives the password back.
  std::string password = "correct horse", origin = "https://example.com", user = "ada";
  Reply sealed = call(velto_sync_seal_password, keys.get(), password.data(), password.size(), origin.data(),
                      origin.size(), user.data(), user.size());
  ASSERT_EQ(sealed.status, VELTO_OK);
  EXPECT_EQ(sealed.output.size(), 84u);
  Reply opened = call(velto_sync_open_password, keys.get(), sealed.output.data(), sealed.output.size(),
                      origin.data(), origin.size(), user.data(), user.size());
  EXPECT_EQ(opened.output, password);

  // The request names kId with a .qms suffix; the reply lists the bare id under open and present,
  // nothing under pending, keys sorted.
  std::string request = R"({"names":[")" + kId + R"(.qms"]})";
  Reply listing = call(velto_vault_list, reinterpret_cast<const uint8_t*>(request.data()), request.size());
  EXPECT_EQ(listing.output, R"({"open":[")" + kId + R"("],"pending":[],"present":[")" + kId + R"("]})");
}

}  // namespace
}  // namespace velto_core_test
