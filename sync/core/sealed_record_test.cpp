/*
 * Exercises sealed records through the C entry points velto_sync_seal and velto_sync_open, on raw
 * bytes rather than base64, with a default scope and file id of 26 characters each. Unreadable and
 * Zeros map large address ranges with mmap, so the size limits can be tested at a gigabyte without
 * allocating it. They also tell a refusal made before reading from one made after. craft seals any
 * frame directly under the record key with a fixed nonce and associated data rebuilt from the
 * chain tag, so opening can be tested on plaintexts seal never makes.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>

#include "base/crypto.h"
#include "sync/core/aes_gcm.h"
#include "sync/core/standard_crypto.h"
#include "sync/core/sync_keys.h"
#include "sync/core/test_support.h"

namespace velto_core_test {
namespace {

const std::string kScope = "abcdefghijklmnopqrstuvwxyz";
const std::string kFileId = "234567abcdefghijklmnopqrst";

// Pointer-and-size form, for inputs that are mapped memory rather than a string.
Reply seal(const TestKeys& keys, const uint8_t* data, size_t size, std::string_view scope = kScope,
           std::string_view id = kFileId) {
  return callWith(velto_buf_free, velto_sync_seal, keys.get(), data, size, scope.data(), scope.size(), id.data(),
                  id.size());
}
Reply seal(const TestKeys& keys, std::string_view datum) {
  return seal(keys, reinterpret_cast<const uint8_t*>(datum.data()), datum.size());
}
Reply open(const TestKeys& keys, std::string_view record, std::string_view scope = kScope,
           std::string_view id = kFileId) {
  return callWith(velto_buf_free, velto_sync_open, keys.get(), reinterpret_cast<const uint8_t*>(record.data()),
                  record.size(), scope.data(), scope.size(), id.data(), id.size());
}

// Address space that can't be read: a call that touched it would crash the test.
struct Unreadable {
  explicit Unreadable(size_t size) : size(size) {
    // PROT_NONE with MAP_NORESERVE reserves the range without backing it, and any read of it
    // faults.
    base = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  ~Unreadable() { munmap(base, size); }
  const uint8_t* data() const { return static_cast<const uint8_t*>(base); }
  size_t size;
  void* base;
};

// Zero pages that cost nothing until written.
struct Zeros {
  explicit Zeros(size_t size) : size(size) {
    // Read-only private anonymous memory reads as zeros, and MAP_NORESERVE keeps a gigabyte of it
    // from being reserved up front.
    base = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  ~Zeros() { munmap(base, size); }
  const uint8_t* data() const { return static_cast<const uint8_t*>(base); }
  size_t size;
  void* base;
};

// A record sealed directly with the record key, with whatever framed plaintext the test wants.
std::string craft(const TestKeys& keys, const std::vector<uint8_t>& framed) {
  auto key = velto_crypto::StandardCrypto::hkdf_sha256(keys.entropy(),
                                                       velto::crypto::view(velto_sync_core::labels::kRecordKey));
  // The chain tag is fetched through velto_sync_chain_tag rather than recomputed, so the
  // associated data matches what the keys report.
  Reply chain = callWith(velto_buf_free, velto_sync_chain_tag, keys.get());
  // Same layout as associated_data: magic, chain tag, "/", scope, "/", file id.
  std::string aad = "QMS1" + chain.output + "/" + kScope + "/" + kFileId;
  std::vector<uint8_t> record = bytesOf("QMS1");
  // A constant nonce: opening never checks where the nonce came from.
  std::vector<uint8_t> nonce(12, 0x42);
  record.insert(record.end(), nonce.begin(), nonce.end());
  record.insert(record.end(), framed.begin(), framed.end());
  // 16 zero bytes of room for the tag. The frame starts at 16, after the 4-byte magic and the
  // 12-byte nonce.
  record.resize(record.size() + 16);
  std::span<uint8_t> all(record);
  EXPECT_TRUE(velto_crypto::aes256_gcm_seal_in_place(key.bytes(), nonce, velto::crypto::view(aad),
                                                     all.subspan(16, framed.size()), all.subspan(16 + framed.size())));
  return std::string(record.begin(), record.end());
}

// fillByte lets a test pad with something other than zeros. The length is given apart from the
// datum so it can overstate it.
std::vector<uint8_t> frame(uint32_t length, std::string_view datum, size_t fill, uint8_t fillByte = 0) {
  std::vector<uint8_t> out = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
  out.insert(out.end(), datum.begin(), datum.end());
  out.insert(out.end(), fill, fillByte);
  return out;
}

TEST(SealedRecordTest, RecordLengthsFollowTheTable) {
  TestKeys keys(3);
  struct Row {
    size_t datum;
    size_t record;
  } rows[] = {{0, 1056}, {1, 1056}, {1020, 1056}, {1021, 2080}, {2044, 2080}, {2045, 3104}};
  for (const Row& row : rows) {
    std::string datum(row.datum, 'x');
    // Bytes i*7, wrapping, so the datum isn't all one value and a misplaced byte would show.
    for (size_t i = 0; i < datum.size(); ++i) datum[i] = static_cast<char>(i * 7);
    Reply record = seal(keys, datum);
    ASSERT_EQ(record.status, VELTO_OK) << row.datum;
    EXPECT_EQ(record.output.size(), row.record) << row.datum;
    EXPECT_EQ(record.output.substr(0, 4), "QMS1");
    Reply opened = open(keys, record.output);
    EXPECT_EQ(opened.status, VELTO_OK);
    EXPECT_EQ(opened.output, datum);
    EXPECT_EQ(opened.empty, datum.empty());  // an empty datum leaves the output empty
  }
}

TEST(SealedRecordTest, SealsTheLargestDatumAndRefusesOneByteMoreUnread) {
  TestKeys keys(3);
  const size_t kLimit = size_t{1} << 30;
  {
    Zeros datum(kLimit);
    velto_buf record{nullptr, 0};
    ASSERT_EQ(velto_sync_seal(keys.get(), datum.data(), kLimit, kScope.data(), kScope.size(), kFileId.data(),
                              kFileId.size(), &record),
              VELTO_OK);
    // 2^30 + 4 is 4 over a multiple of 1,024, so fill is 1,020 and the frame is 2^30 + 1,024. The
    // record is 32 bytes more: 1,073,742,880.
    EXPECT_EQ(record.len, 1073742880u);
    velto_buf_free(&record);
  }
  // One byte over the limit in unreadable memory: the call must refuse by size alone, or the test
  // would crash.
  Unreadable tooLarge(kLimit + 1);
  Reply reply = seal(keys, tooLarge.data(), kLimit + 1);
  EXPECT_EQ(reply.status, VELTO_TOO_LARGE);
  EXPECT_EQ(reply.output, R"({"code":"tooLarge"})");

  // Opening accepts lengths up to 4,096 bytes past the datum limit; one byte more is refused
  // without being read.
  Unreadable tooLong(kLimit + 4096 + 1);
  EXPECT_EQ(open(keys, std::string_view(reinterpret_cast<const char*>(tooLong.data()), tooLong.size)).status,
            VELTO_TOO_LARGE);
  Zeros longest(kLimit + 4096);  // accepted in length, then refused for its magic
  EXPECT_EQ(open(keys, std::string_view(reinterpret_cast<const char*>(longest.data()), longest.size)).output,
            R"({"code":"format"})");
}

TEST(SealedRecordTest, EverySealIsNewAndOpensOnlyInItsPlace) {
  TestKeys keys(3), other(4);
  Reply first = seal(keys, "bookmark data");
  Reply second = seal(keys, "bookmark data");
  ASSERT_EQ(first.status, VELTO_OK);
  // Each seal draws a fresh random nonce, so equal data seal differently, yet each opens.
  EXPECT_NE(first.output, second.output);
  EXPECT_EQ(open(keys, second.output).output, "bookmark data");

  const std::string anotherTag = "zyxwvutsrqponmlkjihgfedcba";
  // Another scope, another file id, the two swapped, or other keys each change the key or the
  // associated data.
  Reply wrong[] = {
      open(keys, first.output, anotherTag, kFileId),
      open(keys, first.output, kScope, anotherTag),  // the record copied to another file id
      open(keys, first.output, kFileId, kScope),
      open(other, first.output),
  };
  for (const Reply& reply : wrong) {
    EXPECT_EQ(reply.status, VELTO_AUTHENTICATION);
    EXPECT_EQ(reply.output, R"({"code":"authentication"})");
  }
}

TEST(SealedRecordTest, AnyChangedBitAfterTheMagicFailsAuthentication) {
  TestKeys keys(3);
  std::string record = seal(keys, "x").output;
  ASSERT_EQ(record.size(), 1056u);
  // Every bit from the nonce to the end of the tag is covered. The magic is left out because
  // changing it is a format error instead.
  for (size_t byte = 4; byte < record.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string changed = record;
      changed[byte] = static_cast<char>(changed[byte] ^ (1 << bit));
      Reply reply = open(keys, changed);
      ASSERT_EQ(reply.status, VELTO_AUTHENTICATION) << byte << ":" << bit;
      ASSERT_EQ(reply.output, R"({"code":"authentication"})");
    }
  }
  // Cut short or lengthened, it doesn't authenticate either.
  EXPECT_EQ(open(keys, record.substr(0, record.size() - 1)).status, VELTO_AUTHENTICATION);
  // Records of 1,055 and 1,057 bytes still pass the size check, so both reach the cipher and fail
  // there.
  EXPECT_EQ(open(keys, record + "!").status, VELTO_AUTHENTICATION);
}

TEST(SealedRecordTest, MalformedRecordsAreFormatErrorsWithoutDecryption) {
  TestKeys keys(3);
  std::string record = seal(keys, "x").output;
  std::string notMagic = record;
  notMagic[3] = '2';
  // Each is refused by size or magic before decryption. 35 bytes is one under the 36-byte minimum,
  // and the rest carry a wrong magic, even at 2,000 bytes.
  const std::string cases[] = {
      record.substr(0, 35),
      std::string(35, '\0'),
      "QMS1",
      notMagic,
      "QMS0" + record.substr(4),
      "qms1" + record.substr(4),
      std::string(2000, 'A'),
  };
  for (const std::string& input : cases) {
    Reply reply = open(keys, input);
    EXPECT_EQ(reply.status, VELTO_FORMAT) << input.size();
    EXPECT_EQ(reply.output, R"({"code":"format"})");
  }
  // An empty record is an empty argument, and so a short one.
  EXPECT_EQ(open(keys, "").status, VELTO_FORMAT);
}

TEST(SealedRecordTest, OpensWhatAuthenticatesWhateverItsPadding) {
  TestKeys keys(5);
  struct Case {
    std::vector<uint8_t> framed;
    velto_status status;
    std::string datum;
  } cases[] = {
      {frame(5, "hello", 0), VELTO_OK, "hello"},                  // no padding at all
      {frame(5, "hello", 100, 0xAA), VELTO_OK, "hello"},          // fill that isn't zero
      {frame(0, "", 0), VELTO_OK, ""},                            // a 36-byte record
      {frame(6, "hello", 0), VELTO_FORMAT, ""},                   // the length runs past the plaintext
      {frame(0xFFFFFFFF, "hello", 1015), VELTO_FORMAT, ""},
  };
  // Opening checks only the length against the frame. No fill and non-zero fill both open, and an
  // empty datum makes the smallest record, 36 bytes. A length that runs past the frame, 6 over 5
  // bytes or 0xFFFFFFFF over a 1,024-byte frame, is a format error.
  for (const Case& c : cases) {
    Reply reply = open(keys, craft(keys, c.framed));
    EXPECT_EQ(reply.status, c.status) << c.framed.size();
    if (c.status == VELTO_OK) {
      EXPECT_EQ(reply.output, c.datum);
    }
    if (c.status == VELTO_FORMAT) {
      EXPECT_EQ(reply.output, R"({"code":"format"})");
    }
  }
}

TEST(SealedRecordTest, AssociatedDataBindsChainScopeAndFileId) {
  auto aad = velto_sync_core::StandardSyncKeys::associated_data("chain", "scope", "id");
  // The parts are joined with "/" after the magic, with no length fields, unlike the password's
  // associated data.
  EXPECT_EQ(aad.text(), "QMS1chain/scope/id");
}

}  // namespace
}  // namespace velto_core_test
