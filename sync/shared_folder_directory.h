// One shared bookmark folder on disk: a directory tree of link files ("*.webloc" property
// lists), sub-folders and one manifest ".velto-folder.json" per folder. The read side opens the
// root (checking its identity), scans it within fixed limits into the JSON the UI receives;
// the write side applies the UI's changes, each re-checked under coordinated access and made
// only through descriptors that never follow a symbolic link, so nothing outside the root is
// ever read or changed. Adopting a folder: resolve, create, discard. A cloud drive's placeholders
// are read by name only (no item here is ever "downloading"); a package is a folder whose extension
// names a bundle (app, bundle, framework, plugin, pkg, kext).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "sync/coordination.h"

namespace sync_app {

class SharedFolderDirectory {
 public:
  static constexpr const char* manifestName = ".velto-folder.json";
  static constexpr const char* linkExtension = "webloc";
  static constexpr int64_t kEntryLimit = 20000;
  static constexpr int64_t kByteLimit = 33554432;
  static constexpr size_t kLinkLimit = 65536;
  static constexpr size_t kManifestLimit = 1048576;
  static constexpr int kDepthLimit = 8;

  using Identity = std::optional<velto::Value::Object>;  // {"device", "inode"}

  // An open folder: a read-only directory descriptor, closed with the object.
  struct Folder {
    int fd = -1;
    std::string path;
    Folder(int f, std::string p) : fd(f), path(std::move(p)) {}
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::optional<velto::Value::Object> identity() const;
  };

  struct ScanBudget {
    int64_t entries = 0;
    int64_t bytes = 0;
    bool exceeded() const { return entries > kEntryLimit || bytes > kByteLimit; }
  };

  // Refusal of a folder that may not be shared (resolve).
  struct Refused : std::exception {
    std::string message;
    explicit Refused(std::string m) : message(std::move(m)) {}
    const char* what() const noexcept override { return message.c_str(); }
  };
  // Every other refusal: domain "VeltoSharedFolders", code 1.
  struct Failure : std::exception {
    std::string message;
    explicit Failure(std::string m) : message(std::move(m)) {}
    const char* what() const noexcept override { return message.c_str(); }
  };

  enum class OpenedKind { opened, missing, replaced, failed };
  struct Opened {
    OpenedKind kind = OpenedKind::failed;
    std::unique_ptr<Folder> folder;
    int error = 0;
  };
  enum class Kind { regularFile, directory, symbolicLink, otherType, missing, failed };

  SharedFolderDirectory(std::string root, Identity identity, std::shared_ptr<SyncCoordination> coordination);

  // The module's one coordination, with its 20-second time-out.
  static std::shared_ptr<SyncCoordination> sharedCoordination();

  Opened openRoot() const;
  velto::Value read() const;
  velto::Value apply(const std::string& json) const;

  static std::optional<std::vector<std::string>> names(const Folder& folder, ScanBudget* budget, int64_t stopAfter);
  static Kind kind(int statResult, int error, const struct stat& st);
  static std::unique_ptr<Folder> openDirectory(const Folder& folder, const std::string& name);
  static std::optional<std::string> boundedRead(int fd, const std::string& name, size_t limit);
  std::optional<std::string> readText(const Folder& folder, const std::string& name, size_t limit) const;
  static std::optional<std::string> linkURL(const Folder& folder, const std::string& name);
  // The trimmed "URL" text of a link file's property list (XML or binary), or nothing.
  static std::optional<std::string> urlOfLink(const std::string& bytes);
  // The text form of a link file's bytes: XML property lists and other UTF-8 as they are, binary
  // property lists rewritten as XML; nothing otherwise.
  static std::optional<std::string> linkText(const std::string& bytes);

  static velto::Value resolve(const std::string& path);
  static velto::Value create(const std::string& parent, const Identity& parentIdentity, const std::string& name);
  static bool discard(const std::string& path, const velto::Value::Object& identity);
  static std::string folderName(const std::string& requested);
  static bool refusedFolder(const std::string& resolved);
  static std::optional<velto::Value::Object> identityOf(const std::string& path);

  const std::string& root() const { return root_; }

 private:
  velto::Value level(const Folder& folder, int depth, ScanBudget& budget) const;
  // One change; a conflicting path, or nothing.
  std::optional<std::string> applyOne(const velto::Value::Object& change, const Folder& root) const;
  std::optional<std::unique_ptr<Folder>> parentOf(const std::vector<std::string>& parts, const Folder& root) const;
  bool deleteLink(const Folder& parent, const std::string& name, const std::string& expect) const;
  void removeEmptyDirectory(const Folder& parent, const std::string& name) const;
  void restoreExclusively(const std::string& bytes, const Folder& folder) const;
  std::string rootName() const;

  std::string root_;
  Identity identity_;
  std::shared_ptr<SyncCoordination> coordination_;
};

}  // namespace sync_app
