// The certificate bundle and proxy variables of networked program runs.
#include <fcntl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "base/encoding.h"
#include "base/url.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "plugins/runtime/plugin_sandbox.h"

namespace plugins {

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

std::string trimmed(std::string_view line) {
  size_t a = 0, b = line.size();
  while (a < b && (line[a] == ' ' || line[a] == '\t' || line[a] == '\r' || line[a] == '\n' || line[a] == '\f' ||
                   line[a] == '\v'))
    a++;
  while (b > a && (line[b - 1] == ' ' || line[b - 1] == '\t' || line[b - 1] == '\r' || line[b - 1] == '\n' ||
                   line[b - 1] == '\f' || line[b - 1] == '\v'))
    b--;
  return std::string(line.substr(a, b - a));
}

std::vector<std::string> unique(const std::vector<std::string>& blocks) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const std::string& b : blocks)
    if (seen.insert(b).second) out.push_back(b);
  return out;
}

void removeAt(int folder, const char* name) { ::unlinkat(folder, name, 0); }

}  // namespace

const std::vector<std::string>& PluginSandbox::certificateEnvironment() {
  static const std::vector<std::string> names = {"SSL_CERT_FILE", "NODE_EXTRA_CA_CERTS"};
  return names;
}

const std::vector<std::string>& PluginSandbox::proxyEnvironment() {
  static const std::vector<std::string> names = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                                                 "NO_PROXY",    "no_proxy",    "ALL_PROXY",  "all_proxy"};
  return names;
}

PluginSandbox::NetworkEnvironment PluginSandbox::networkEnvironment(const Environment& environment, bool network) {
  NetworkEnvironment result;
  if (!network) return result;
  for (const std::string& name : proxyEnvironment()) {
    auto it = environment.find(name);
    if (it == environment.end() || it->second.empty()) continue;
    if (it->second.find('\0') != std::string::npos) continue;
    if (carriesCredentials(it->second))
      result.withheld.push_back(name);
    else
      result.passed.push_back(name + "=" + it->second);
  }
  return result;
}

bool PluginSandbox::carriesCredentials(std::string_view value) {
  std::string text(value);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto parsed = velto::url::parse(text);
  if (!parsed)
    return value.find('@') != std::string_view::npos || value.find('?') != std::string_view::npos ||
           value.find('#') != std::string_view::npos;
  if (parsed->user || parsed->password || parsed->query || parsed->fragment) return true;
  if (!parsed->host.empty()) return false;
  return value.find('@') != std::string_view::npos;
}

std::vector<std::string> PluginSandbox::extraCertificateSources(const Environment& environment,
                                                                const std::string& system) {
  std::vector<std::string> sources;
  for (const std::string& name : certificateEnvironment()) {
    auto it = environment.find(name);
    if (it == environment.end() || it->second.empty() || it->second == system) continue;
    bool listed = false;
    for (const std::string& s : sources) listed = listed || s == it->second;
    if (!listed) sources.push_back(it->second);
  }
  return sources;
}

std::optional<std::pair<std::string, PluginSandbox::SourceIdentity>> PluginSandbox::readIdentifiedSource(
    const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || data.size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::make_pair(std::move(data), SourceIdentity::of(st));
}

PluginSandbox::SourceIdentity PluginSandbox::SourceIdentity::of(const struct ::stat& status) {
  SourceIdentity id;
  id.device = status.st_dev;
  id.inode = status.st_ino;
  id.modifiedSeconds = status.st_mtim.tv_sec;
  id.modifiedNanoseconds = status.st_mtim.tv_nsec;
  id.changedSeconds = status.st_ctim.tv_sec;
  id.changedNanoseconds = status.st_ctim.tv_nsec;
  id.size = status.st_size;
  return id;
}

std::optional<size_t> PluginSandbox::derLength(std::string_view bytes) {
  if (bytes.size() < 2 || static_cast<uint8_t>(bytes[0]) != 0x30) return std::nullopt;
  uint8_t second = static_cast<uint8_t>(bytes[1]);
  if (second < 0x80) return static_cast<size_t>(second) + 2;
  size_t count = second & 0x7f;
  if (count < 1 || count > 4 || bytes.size() < 2 + count) return std::nullopt;
  size_t length = 0;
  for (size_t i = 0; i < count; i++) length = (length << 8) | static_cast<uint8_t>(bytes[2 + i]);
  return length + count + 2;
}

std::optional<std::string> PluginSandbox::certificateDER(std::string_view base64) {
  std::string compact;
  for (char c : base64)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') compact += c;
  auto decoded = velto::encoding::base64Decode(compact);
  if (!decoded) return std::nullopt;
  std::string der(decoded->begin(), decoded->end());
  auto claimed = derLength(std::string_view(der).substr(0, 6));
  if (!claimed || *claimed != der.size()) return std::nullopt;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) return std::nullopt;
  X509_free(cert);
  return der;
}

std::vector<std::string> PluginSandbox::certificateBlocks(std::string_view text, size_t& visited) {
  std::vector<std::string> blocks;
  bool open = false;
  std::string collected;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    visited++;
    std::string line = trimmed(raw);
    if (line.rfind("-----BEGIN ", 0) == 0) {
      open = line == kBegin;
      collected.clear();
    } else if (line.rfind("-----END ", 0) == 0) {
      if (line == kEnd && open) {
        if (auto der = certificateDER(collected)) {
          std::string b64 = velto::encoding::base64Encode(
              std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(der->data()), der->size()));
          std::string block = std::string(kBegin) + "\n";
          for (size_t i = 0; i < b64.size(); i += 64) block += b64.substr(i, 64) + "\n";
          block += std::string(kEnd) + "\n";
          blocks.push_back(std::move(block));
        }
      }
      open = false;
      collected.clear();
    } else if (open) {
      collected += line;
    }
  }
  return blocks;
}

PluginSandbox::LoadedCertificates PluginSandbox::loadCertificates(const Environment& environment,
                                                                  const std::string& system) {
  LoadedCertificates loaded;
  auto read = [&](const std::string& path) -> std::vector<std::string> {
    auto source = readIdentifiedSource(path, kSourceLimit);
    if (!source) {
      loaded.complete = false;
      return {};
    }
    loaded.identities[path] = source->second;
    size_t visited = 0;
    return certificateBlocks(velto::utf8::lenient(source->first), visited);
  };
  std::vector<std::string> systemBlocks = unique(read(system));
  std::vector<std::string> extraBlocks;
  for (const std::string& path : extraCertificateSources(environment, system))
    for (std::string& block : read(path)) extraBlocks.push_back(std::move(block));
  extraBlocks = unique(extraBlocks);
  if (!systemBlocks.empty()) {
    std::set<std::string> known(systemBlocks.begin(), systemBlocks.end());
    for (const std::string& b : systemBlocks) loaded.certificates.replacement += b;
    for (const std::string& b : extraBlocks)
      if (!known.count(b)) loaded.certificates.replacement += b;
  }
  for (const std::string& b : extraBlocks) loaded.certificates.extra += b;
  return loaded;
}

bool PluginSandbox::writeAtomically(int folder, const std::string& name, std::string_view contents) {
  auto id = velto::uuid::random();
  if (!id) return false;
  std::string temporary = "." + name + "." + *id;
  int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  size_t written = 0;
  bool ok = true;
  while (written < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 1) {
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (ok && ::fchmod(fd, 0644) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0) return true;
  ::unlinkat(folder, temporary.c_str(), 0);
  return false;
}

std::optional<PluginSandbox::Certificates> PluginSandbox::stage(const PreparedCertificates& prepared, int dataFolder) {
  switch (prepared.kind) {
    case PreparedCertificates::Kind::notConfigured:
      removeAt(dataFolder, "certificates.pem");
      removeAt(dataFolder, "extra-certificates.pem");
      return std::nullopt;
    case PreparedCertificates::Kind::offline:
    case PreparedCertificates::Kind::timedOut:
      return std::nullopt;
    case PreparedCertificates::Kind::ready:
      break;
  }
  Certificates staged = prepared.certificates;
  auto place = [&](std::string& text, const char* name) {
    if (text.empty() || !writeAtomically(dataFolder, name, text)) {
      removeAt(dataFolder, name);
      text.clear();
    }
  };
  place(staged.replacement, "certificates.pem");
  place(staged.extra, "extra-certificates.pem");
  if (staged.replacement.empty() && staged.extra.empty()) return std::nullopt;
  return staged;
}

std::vector<std::string> PluginSandbox::certificateVariables(const std::string& dataFolder,
                                                             const std::optional<Certificates>& staged) {
  std::string bundle = staged && !staged->replacement.empty() ? dataFolder + "/certificates.pem" : kSystemBundle;
  std::vector<std::string> vars = {"SSL_CERT_FILE=" + bundle, "GIT_SSL_CAINFO=" + bundle};
  if (staged && !staged->extra.empty()) vars.push_back("NODE_EXTRA_CA_CERTS=" + dataFolder + "/extra-certificates.pem");
  return vars;
}

}  // namespace plugins
