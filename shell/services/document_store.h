// The one way to a named file in the data folder, and the store of the UI's named text documents:
// writes are staged in memory and land later on the serial queue "velto.documents" (atomically,
// with retries), reads see staged text at once, and durable operations flush the file and its
// folder. After "Quit Without Saving" the store is closed against the UI's writes. When it first
// opens on a data folder it removes the temporary files a killed writer left there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace services {

// What a store operation can fail with. The kinds keep the distinctions the callers rely on.
struct DocumentError {
  enum class Kind {
    noPermission,  // a write after the store was closed
    fileExists,    // create found the file already there
    unknown,       // a flush to stable storage failed, a link failed, no regular file to sync
    gone,          // the document is confirmed missing
    system,        // a file-system error passed through (errnum)
  };
  Kind kind = Kind::unknown;
  int errnum = 0;
  std::string description;

  static DocumentError of(Kind kind, const std::string& name);
  static DocumentError fromErrno(int errnum, const std::string& what);
};

// Thrown by the operations that must find the data folder first.
struct DocumentFolderError {
  DocumentError error;
};

using DocumentDone = std::function<void(std::optional<DocumentError>)>;

namespace DocumentStore {

// The largest document the store keeps (256 MiB): a longer text is refused with EFBIG, as a file
// past it would never read back.
inline constexpr size_t kSizeLimit = size_t(256) << 20;

// The data folder's file for the name's last path component; creates the data folder. Throws
// DocumentFolderError.
std::string url(const std::string& name);
std::optional<std::string> read(const std::string& name);
bool exists(const std::string& name);
void write(const std::string& name, const std::string& text, DocumentDone done = nullptr);
void whenSaved(const std::string& name, DocumentDone done);
void create(const std::string& name, const std::string& text, DocumentDone done);
std::vector<std::string> list(const std::string& prefix);
void remove(const std::string& name);
void copy(const std::string& source, const std::string& destination, DocumentDone done);
void sync(const std::string& name, DocumentDone done);
// Lands every staged write once, synchronously; true when nothing is left staged. Never on the
// store's queue.
bool flush();
bool writeDurablySync(const std::string& name, const std::string& text, bool allowWhenClosed);
void removeSync(const std::string& name, bool allowWhenClosed);
void close();

// The file and, for a folder, its entries flushed to stable storage.
bool durable(const std::string& path);

}  // namespace DocumentStore
}  // namespace services
