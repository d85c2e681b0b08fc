// One language pair of the translation service, kept warm: the pair's Apertium pipeline is
// started on the first request and held open in null-flush mode, each request one stream ended
// by a NUL and answered by one. Requests run one after another on the session's own serial
// queue and answer on the main queue; a session whose pipeline died starts it again on the
// next request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/translation/apertium_stream.h"

namespace translation_service {

template <typename T>
struct Result {
  std::optional<T> value;
  std::string error;  // why there is no value
};

struct Request {
  std::string sourceText;
  std::string clientIdentifier;
};
struct Response {
  std::string targetText;
  std::string clientIdentifier;
};

class TranslationSession {
 public:
  // Never fails: a pair that can't be translated fails its requests.
  static std::shared_ptr<TranslationSession> make(const std::string& source, const std::string& target);
  ~TranslationSession();

  void translate(std::string text, std::function<void(Result<std::string>)> done);
  void translate(AttributedText text, std::function<void(Result<AttributedText>)> done);
  // One response per request, in the requests' order; a failure fails the batch.
  void translations(std::vector<Request> requests, std::function<void(Result<std::vector<Response>>)> done);

  // The request itself, on the calling thread: Apertium's stream in, its output stream out.
  Result<std::string> translateStream(const std::string& stream);

  struct Pipeline;

 private:
  TranslationSession(std::string source, std::string target);
  std::string source_, target_;
  std::shared_ptr<Pipeline> pipeline_;
};

}  // namespace translation_service
