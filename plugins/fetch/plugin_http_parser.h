// Reads the answer to one plug-in request from the bytes as they arrive: HTTP/1.1 and 1.0 status
// and header lines, interim 1xx answers, and a body ended by its length, chunked coding or the
// end of the connection. Strict: line, head and body limits, no compressed answers, no protocol
// switch; every malformation is a refusal sentence. One parser per hop, on one queue.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/store/plugin_types.h"

namespace plugins {

struct PluginHttpResponse {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::vector<std::string> values(std::string_view name) const;
  std::map<std::string, std::string> joinedHeaders() const;
  bool operator==(const PluginHttpResponse&) const = default;
};

class PluginHttpParser {
 public:
  static constexpr size_t kLineLimit = 65536;
  static constexpr size_t kHeadLimit = 65536;
  static constexpr size_t kChunkLineLimit = 1024;
  static constexpr size_t kFetchBodyLimit = 716800;

  // Thrown by feed() and finishAtEOF().
  struct Refusal {
    FolderRefusal refusal;
  };

  PluginHttpParser(std::string method, size_t maxBody) : method_(std::move(method)), maxBody_(maxBody) {}

  // True once the answer is complete; throws Refusal.
  bool feed(std::string_view bytes);
  void finishAtEOF();
  const PluginHttpResponse& response() const { return response_; }
  bool done() const { return done_; }

 private:
  enum class Framing { length, none, chunked, close };
  enum class ChunkStep { data, size, dataEnd, trailers };

  std::optional<std::pair<std::string, size_t>> line(size_t from, size_t limit) const;
  bool readHead();
  Framing framingFor(const PluginHttpResponse& response);
  bool readChunk();
  size_t takeBody(size_t most);
  std::pair<std::string, std::string> headerField(std::string_view line) const;
  [[noreturn]] void tooBig() const;

  std::string method_;
  size_t maxBody_;
  PluginHttpResponse response_;
  std::optional<Framing> framing_;
  size_t remaining_ = 0;  // of a length body or of the current chunk
  bool done_ = false;
  std::string buffer_;
  size_t cursor_ = 0;
  ChunkStep chunk_ = ChunkStep::size;
};

}  // namespace plugins
