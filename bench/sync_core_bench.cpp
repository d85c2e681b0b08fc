// Sealing and opening 1 KiB and 16 KiB records through the sync core's C functions, beside a bare
// libcrypto loop doing the same steps over the same bytes: a fresh random nonce from getrandom, a
// fresh context on a cipher fetched once, the associated data, the framed and padded datum, the tag.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_pairs.h"
#include "sync/core/velto_core.h"

namespace {

// Copies the library's buffer into a string and then frees it through the library, so the caller
// holds only the string.
std::string take(velto_buf& buffer) {
  std::string text(reinterpret_cast<const char*>(buffer.ptr), buffer.len);
  velto_buf_free(&buffer);
  return text;
}

// The keys come from 32 fixed entropy bytes, and the scope tag is for "bookmarks" (9 is its
// length). The file id is fresh, and the returned statuses are not checked.
struct Fixture {
  velto_sync_keys* keys = nullptr;
  std::string chainTag, scopeTag, fileId;

  Fixture() {
    std::vector<uint8_t> entropy(32, 7);
    velto_sync_keys_new(entropy.data(), entropy.size(), &keys);
    velto_buf out{nullptr, 0};
    velto_sync_chain_tag(keys, &out);
    chainTag = take(out);
    velto_sync_scope_tag(keys, "bookmarks", 9, &out);
    scopeTag = take(out);
    velto_sync_new_file_id(&out);
    fileId = take(out);
  }
  // The associated data the bare loops give GCM is the four marker bytes, followed by the chain
  // tag, the scope tag and the file id joined with slashes.
  std::string aad() const { return "QMS1" + chainTag + "/" + scopeTag + "/" + fileId; }
};

// Built once and shared by every benchmark in this file; the bare ones use only its aad.
const Fixture& fixture() {
  static Fixture f;
  return f;
}

// A 4-byte length, then the datum, padded up to a multiple of 1024. For n = 1024 the padding is
// (1024 - 1028 % 1024) % 1024 = 1020, giving a 2048-byte frame. For n = 1020 the outer modulo
// turns 1024 into 0, so an exact multiple gains no extra block.
size_t framed(size_t n) { return 4 + n + (1024 - (n + 4) % 1024) % 1024; }

// Each iteration seals and frees a fresh record; bytes processed counts datum bytes, not record
// size.
void BM_CoreSeal(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<uint8_t> datum(static_cast<size_t>(state.range(0)), 0x41);
  for (auto _ : state) {
    velto_buf out{nullptr, 0};
    velto_sync_seal(f.keys, datum.data(), datum.size(), f.scopeTag.data(), f.scopeTag.size(), f.fileId.data(),
                    f.fileId.size(), &out);
    benchmark::DoNotOptimize(out.ptr);
    velto_buf_free(&out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_CoreOpen(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<uint8_t> datum(static_cast<size_t>(state.range(0)), 0x41);
  // One record is sealed before the loop, opened on every iteration, and freed after it.
  velto_buf record{nullptr, 0};
  velto_sync_seal(f.keys, datum.data(), datum.size(), f.scopeTag.data(), f.scopeTag.size(), f.fileId.data(),
                  f.fileId.size(), &record);
  for (auto _ : state) {
    velto_buf out{nullptr, 0};
    velto_status status = velto_sync_open(f.keys, record.ptr, record.len, f.scopeTag.data(), f.scopeTag.size(),
                                          f.fileId.data(), f.fileId.size(), &out);
    // A failed open marks the run as errored, but the loop still goes on.
    if (status != VELTO_OK) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out.ptr);
    velto_buf_free(&out);
  }
  velto_buf_free(&record);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The cipher is fetched on the first call and kept for the program's life; only the contexts are
// made anew per iteration.
EVP_CIPHER* cipher() {
  static EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return fetched;
}

void BM_BareSeal(benchmark::State& state) {
  const std::string aad = fixture().aad();
  const size_t n = static_cast<size_t>(state.range(0));
  uint8_t key[32];
  std::memset(key, 3, sizeof key);
  const std::vector<uint8_t> datum(n, 0x41);
  for (auto _ : state) {
    // The layout is 4 marker bytes, a 12-byte nonce at offset 4, and the frame at 16 with its
    // length at 16..19, the datum at 20 and zero padding. A 16-byte tag ends it, so 1 KiB gives 16
    // + 2048 + 16 = 2080 bytes.
    std::vector<uint8_t> record(16 + framed(n) + 16, 0);
    std::memcpy(record.data(), "QMS1", 4);
    if (getrandom(record.data() + 4, 12, 0) != 12) state.SkipWithError("getrandom");
    // The length is written big-endian; n = 1024 gives the bytes 0, 0, 4, 0.
    record[16] = static_cast<uint8_t>(n >> 24);
    record[17] = static_cast<uint8_t>(n >> 16);
    record[18] = static_cast<uint8_t>(n >> 8);
    record[19] = static_cast<uint8_t>(n);
    std::memcpy(record.data() + 20, datum.data(), n);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    EVP_EncryptInit_ex2(context, cipher(), key, record.data() + 4, nullptr);
    // With a null output, GCM takes these bytes as associated data; they must come before any
    // frame bytes.
    EVP_EncryptUpdate(context, nullptr, &written, reinterpret_cast<const uint8_t*>(aad.data()), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(context, record.data() + 16, &written, record.data() + 16, static_cast<int>(framed(n)));
    EVP_EncryptFinal_ex(context, record.data() + 16 + framed(n), &written);
    // The tag can only be read after the final call and goes into the last 16 bytes.
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, record.data() + 16 + framed(n));
    EVP_CIPHER_CTX_free(context);
    benchmark::DoNotOptimize(record.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BareOpen(benchmark::State& state) {
  const std::string aad = fixture().aad();
  const size_t n = static_cast<size_t>(state.range(0));
  const size_t frame = framed(n);
  uint8_t key[32];
  std::memset(key, 3, sizeof key);
  // Only the frame and the tag are filled in below; the bytes before the frame keep the zeros the
  // vector was made with.
  std::vector<uint8_t> record(16 + frame + 16, 0);
  {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    EVP_EncryptInit_ex2(context, cipher(), key, record.data() + 4, nullptr);
    EVP_EncryptUpdate(context, nullptr, &written, reinterpret_cast<const uint8_t*>(aad.data()), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(context, record.data() + 16, &written, record.data() + 16, static_cast<int>(frame));
    EVP_EncryptFinal_ex(context, record.data() + 16 + frame, &written);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, record.data() + 16 + frame);
    EVP_CIPHER_CTX_free(context);
  }
  for (auto _ : state) {
    // Decrypting works on a copy of the frame and tag, so the sealed record stays the same for
    // every iteration.
    std::vector<uint8_t> working(record.begin() + 16, record.end());
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    EVP_DecryptInit_ex2(context, cipher(), key, record.data() + 4, nullptr);
    EVP_DecryptUpdate(context, nullptr, &written, reinterpret_cast<const uint8_t*>(aad.data()), static_cast<int>(aad.size()));
    EVP_DecryptUpdate(context, working.data(), &written, working.data(), static_cast<int>(frame));
    // The expected tag must be set before the final call, which returns 1 only when it matches.
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, working.data() + frame);
    if (EVP_DecryptFinal_ex(context, working.data() + frame, &written) != 1) state.SkipWithError("tag");
    EVP_CIPHER_CTX_free(context);
    // The datum is the n bytes after the 4-byte length; the padding is dropped.
    std::vector<uint8_t> datum(working.begin() + 4, working.begin() + 4 + static_cast<long>(n));
    benchmark::DoNotOptimize(datum.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// The library names each argument run with a /arg suffix, and the pair names below match it.
BENCHMARK(BM_CoreSeal)->Arg(1024)->Arg(16384);
BENCHMARK(BM_BareSeal)->Arg(1024)->Arg(16384);
BENCHMARK(BM_CoreOpen)->Arg(1024)->Arg(16384);
BENCHMARK(BM_BareOpen)->Arg(1024)->Arg(16384);

VELTO_BENCH_PAIR("seal 1 KiB record", "BM_CoreSeal/1024", "BM_BareSeal/1024");
VELTO_BENCH_PAIR("seal 16 KiB record", "BM_CoreSeal/16384", "BM_BareSeal/16384");
VELTO_BENCH_PAIR("open 1 KiB record", "BM_CoreOpen/1024", "BM_BareOpen/1024");
VELTO_BENCH_PAIR("open 16 KiB record", "BM_CoreOpen/16384", "BM_BareOpen/16384");
