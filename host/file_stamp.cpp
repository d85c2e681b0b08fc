/*
 * Builds text stamps of files from stat results. PathStamp and DescriptorStamp both send a
 * successful stat through format. LinkPolicyFingerprint joins a stamp the caller supplies with the
 * path stamps of three policy files, in a fixed order.
 */
#include "host/file_stamp.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "base/files.h"

namespace velto_host {
namespace {

std::string format(const struct stat& st) {
  char text[160];
  // Nanoseconds are zero-padded to nine digits, so 5 s plus 42 ns prints as "5.000000042"; without
  // the padding, 42 ns and 420 ns would both print as "5.42".
  std::snprintf(text, sizeof text, "%llu:%llu:%lld:%ld.%09ld:%ld.%09ld", (unsigned long long)st.st_dev,
                (unsigned long long)st.st_ino, (long long)st.st_size, (long)st.st_mtim.tv_sec,
                (long)st.st_mtim.tv_nsec, (long)st.st_ctim.tv_sec, (long)st.st_ctim.tv_nsec);
  return text;
}

}  // namespace

std::string PathStamp(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return format(st);
  // Only ENOENT becomes "missing". Any other failure, such as EACCES, keeps its errno in the text,
  // so a missing file and an unreadable one give different stamps.
  if (errno == ENOENT) return kMissingFileStamp;
  return "unreadable:" + std::to_string(errno);
}

std::string DescriptorStamp(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0) return format(st);
  return "unreadable:" + std::to_string(errno);
}

std::string LinkPolicyFingerprint(std::string_view hooksStamp, const std::string& configDirectory,
                                  const std::string& appDataDirectory) {
  using velto::files::joinPath;
  // The folder path leads the fingerprint, so identical stamps under another configuration folder
  // still give different text.
  std::string out = configDirectory;
  out += "|";
  out += hooksStamp;
  out += "|" + PathStamp(joinPath(configDirectory, "config.json"));
  out += "|" + PathStamp(joinPath(appDataDirectory, "automation-approvals.json"));
  out += "|" + PathStamp(joinPath(appDataDirectory, "air-traffic.json"));
  return out;
}

}  // namespace velto_host
