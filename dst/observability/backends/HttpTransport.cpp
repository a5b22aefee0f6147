/*
 * Posts JSON with libcurl, using a fresh easy handle for each call, and extracts host names with
 * libcurl's URL parser. A post counts as delivered only when the transfer succeeds and the status
 * lies from 200 to 299; the response body is thrown away.
 */
#include "observability/backends/HttpTransport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tolvane {
namespace {

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reports all bytes as consumed, because libcurl takes a smaller count for a write error and
// aborts the transfer.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

CurlHttpTransport::CurlHttpTransport(std::chrono::milliseconds timeout) : timeout_(timeout) {}

bool CurlHttpTransport::postJson(const std::string& url, const std::vector<std::string>& headers,
                                 const std::string& body) {
  initialiseCurlOnce();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return false;
  curl_slist* rawList = curl_slist_append(nullptr, "Content-Type: application/json");
  for (const auto& header : headers) {
    if (rawList) rawList = curl_slist_append(rawList, header.c_str());
  }
  std::unique_ptr<curl_slist, ListDeleter> list(rawList);
  if (!list) return false;
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  // libcurl keeps this pointer without copying, so `body` must live until the transfer ends; the
  // explicit size lets it contain zero bytes.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  // Keeps libcurl from using signals for its timeouts, which would not suit a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
  // Only web protocols: a build setting must not turn telemetry into a file or mail client.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // An HTTP error such as 404 still gives `CURLE_OK`, hence the separate status check below.
  if (curl_easy_perform(h) != CURLE_OK) return false;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status < 300;
}

std::optional<std::string> urlHost(std::string_view url) {
  if (url.empty()) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  // With no flags set, text without a scheme, such as `host/path`, fails instead of getting a
  // guessed scheme.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return std::nullopt;
  std::string result(host);
  curl_free(host);
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace tolvane
