#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// What a GET brought back: the body, or why there is none.
struct HttpDocument {
  std::optional<std::string> body;
  std::string failure;
};

// Sends one JSON document to an outside service, or fetches one. The telemetry clients and the
// update check talk to the network only through this, so tests record what would have been sent.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Fetches a document over HTTPS (or a local file:// one): its body when the server answered 2xx.
  // Never throws. A transport that only sends (the telemetry queue) fetches nothing.
  virtual HttpDocument get(const std::string& url) {
    (void)url;
    return HttpDocument{std::nullopt, "this transport does not fetch documents"};
  }
  // True when the server answered 2xx. Never throws: telemetry must not break the program.
  virtual bool postJson(const std::string& url, const std::vector<std::string>& headers, const std::string& body) = 0;

  // Posts, then calls `done` (when given) with what `postJson` answered. This form runs on the
  // caller's thread; the background sender queues the post and calls `done` on its own thread.
  using Completion = std::function<void(bool delivered)>;
  virtual void postJsonThen(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                            Completion done) {
    const bool delivered = postJson(url, headers, body);
    if (done) done(delivered);
  }

 protected:
  HttpTransport() = default;
  HttpTransport(const HttpTransport&) = default;
  HttpTransport& operator=(const HttpTransport&) = default;
};

// libcurl, one blocking request per call, with a short overall time-out so an unreachable service
// cannot hold up a command's exit for long. libcurl is opened with dlopen on the first post, not
// linked: its TLS stack and the dozens of libraries it pulls in cost every start of the tool, and
// most runs send nothing. Without the library every post fails and telemetry is off (logged once).
class CurlHttpTransport final : public HttpTransport {
 public:
  static constexpr const char* kLibraryName = "libcurl.so.4";

  explicit CurlHttpTransport(std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // Opens libcurl if that was not done yet; false when it cannot be used.
  [[nodiscard]] static bool isAvailable();
  bool postJson(const std::string& url, const std::vector<std::string>& headers, const std::string& body) override;
  // https:// and file:// only, redirects to https:// only, at most kMaxDocumentBytes.
  HttpDocument get(const std::string& url) override;

  static constexpr std::size_t kMaxDocumentBytes = 4 * 1024 * 1024;

 private:
  std::chrono::milliseconds timeout_;
};

// The host part of a URL ("https://eu.example.com:8443/x" gives "eu.example.com"); none when the
// text is not an absolute URL or has no host.
[[nodiscard]] std::optional<std::string> urlHost(std::string_view url);

}  // namespace tolvane
