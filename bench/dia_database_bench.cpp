// Dia's database decrypted into its plain image, 32 MiB (8192 pages, no log), beside the limit:
// the same file read and each page's tag and content handled by libcrypto's HMAC-SHA512 and
// AES-256-CBC directly. The reader adds its change check, the page table and the image copy.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "bench/bench_pairs.h"
#include "import/dia/dia_database.h"

namespace {

constexpr size_t kPage = 4096, kPages = 8192;
const std::vector<uint8_t> kKey(32, 0x33);

const std::vector<uint8_t>& hmacKey() {
  static const std::vector<uint8_t> k = [] {
    auto h = velto_import::DiaDatabase::hmacKey(kKey, std::vector<uint8_t>(16, 0x42));
    return std::vector<uint8_t>(h->data(), h->data() + h->size());
  }();
  return k;
}

const std::string& file() {
  static const std::string path = [] {
    char pattern[] = "/tmp/velto-dia-bench-XXXXXX";
    std::string folder = mkdtemp(pattern);
    std::ofstream out(folder + "/tabs.db", std::ios::binary);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (size_t n = 1; n <= kPages; ++n) {
      std::vector<uint8_t> plain(kPage, static_cast<uint8_t>(n));
      if (n == 1) {
        const uint8_t header[24] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0,
                                    0x10, 0, 1, 1, 80, 64, 32, 32};
        std::memcpy(plain.data(), header, sizeof header);
      }
      size_t start = n == 1 ? 16 : 0;
      std::vector<uint8_t> page = n == 1 ? std::vector<uint8_t>(16, 0x42) : std::vector<uint8_t>();
      uint8_t iv[16] = {static_cast<uint8_t>(n)};
      std::vector<uint8_t> sealed(4016);
      int done = 0, last = 0;
      EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey.data(), iv);
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      EVP_EncryptUpdate(ctx, sealed.data(), &done, plain.data() + start, static_cast<int>(4016 - start));
      EVP_EncryptFinal_ex(ctx, sealed.data() + done, &last);
      sealed.resize(static_cast<size_t>(done + last));
      page.insert(page.end(), sealed.begin(), sealed.end());
      page.insert(page.end(), iv, iv + 16);
      std::vector<uint8_t> signedBytes(page.begin() + static_cast<long>(start), page.end());
      for (int i = 0; i < 4; ++i) signedBytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
      auto tag = velto::crypto::hmacSHA512(hmacKey(), signedBytes);
      page.insert(page.end(), tag.begin(), tag.end());
      out.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
    }
    EVP_CIPHER_CTX_free(ctx);
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(file()).parent_path()); });
    return folder + "/tabs.db";
  }();
  return path;
}

void BM_DiaDecrypt(benchmark::State& state) {
  const std::string& path = file();
  for (auto _ : state) {
    velto::SecretBytes image = velto_import::DiaDatabase::decrypt(path, kKey, velto_import::DiaDatabase::kLimit);
    if (image.size() != kPages * kPage) state.SkipWithError("pages went missing");
    benchmark::DoNotOptimize(image.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPages * kPage));
}

void BM_ReadVerifyDecrypt(benchmark::State& state) {
  const std::string& path = file();
  std::vector<uint8_t> out(kPage);
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(kPages * kPage);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (size_t n = 1; n <= kPages; ++n) {
      const uint8_t* page = bytes.data() + (n - 1) * kPage;
      size_t start = n == 1 ? 16 : 0;
      uint8_t tag[64], signedBytes[4036];
      std::memcpy(signedBytes, page + start, 4032 - start);
      const uint8_t number[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0};
      std::memcpy(signedBytes + 4032 - start, number, 4);
      unsigned int size = 0;
      HMAC(EVP_sha512(), hmacKey().data(), static_cast<int>(hmacKey().size()), signedBytes, 4036 - start, tag, &size);
      if (std::memcmp(tag, page + 4032, 64) != 0) state.SkipWithError("a tag didn't match");
      int done = 0, last = 0;
      EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey.data(), page + 4016);
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      EVP_DecryptUpdate(ctx, out.data(), &done, page + start, static_cast<int>(4016 - start));
      EVP_DecryptFinal_ex(ctx, out.data() + done, &last);
      benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPages * kPage));
}

}  // namespace

BENCHMARK(BM_DiaDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadVerifyDecrypt)->Unit(benchmark::kMillisecond);

VELTO_BENCH_PAIR("Dia database decrypt, 32 MiB", "BM_DiaDecrypt", "BM_ReadVerifyDecrypt");
