#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Sends one JSON document to an outside service. The telemetry clients talk to the network only
// through this, so tests record what would have been sent.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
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

 private:
  std::chrono::milliseconds timeout_;
};

// The host part of a URL ("https://eu.example.com:8443/x" gives "eu.example.com"); none when the
// text is not an absolute URL or has no host.
[[nodiscard]] std::optional<std::string> urlHost(std::string_view url);

}  // namespace tolvane
