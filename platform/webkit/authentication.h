// An HTTP authentication challenge of a page and its answer: the protection space (protocol,
// host, port, method, realm, proxy or not), how many answers failed before and the credential the
// platform proposes. Answering with a credential signs in; default handling goes on without one
// (the page gets the server's own response); cancel ends the load.
#pragma once

#include <optional>
#include <string>

namespace webkit {

struct URLCredential {
  std::string user;
  std::string password;
  bool hasPassword() const { return !password.empty(); }
};

struct URLProtectionSpace {
  std::string protocol;  // "http", "https" (empty when unknown)
  std::string host;
  int port = 0;
  std::string realm;
  // "NSURLAuthenticationMethodHTTPBasic", "...HTTPDigest", "...NTLM", "...Default",
  // "...Negotiate", "...ClientCertificate", "...ServerTrust".
  std::string authenticationMethod;
  bool isProxy = false;
};

struct WKAuthenticationChallenge {
  URLProtectionSpace protectionSpace;
  int previousFailureCount = 0;
  std::optional<URLCredential> proposedCredential;
};

enum class WKAuthChallengeDisposition { useCredential, performDefaultHandling, cancel };

struct WKAuthenticationAnswer {
  WKAuthChallengeDisposition disposition = WKAuthChallengeDisposition::performDefaultHandling;
  std::optional<URLCredential> credential;
};

inline constexpr const char* NSURLAuthenticationMethodDefault = "NSURLAuthenticationMethodDefault";
inline constexpr const char* NSURLAuthenticationMethodHTTPBasic = "NSURLAuthenticationMethodHTTPBasic";
inline constexpr const char* NSURLAuthenticationMethodHTTPDigest = "NSURLAuthenticationMethodHTTPDigest";
inline constexpr const char* NSURLAuthenticationMethodNTLM = "NSURLAuthenticationMethodNTLM";
inline constexpr const char* NSURLAuthenticationMethodNegotiate = "NSURLAuthenticationMethodNegotiate";
inline constexpr const char* NSURLAuthenticationMethodClientCertificate = "NSURLAuthenticationMethodClientCertificate";
inline constexpr const char* NSURLAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";

}  // namespace webkit
