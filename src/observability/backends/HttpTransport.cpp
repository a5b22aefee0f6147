#include "observability/backends/HttpTransport.h"

#include "observability/Log.h"

// Only the declarations and constants: the library itself is opened at run time (below), so a
// command that sends nothing never loads libcurl, its TLS stack or the libraries those pull in.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {
namespace {

// The few entry points of libcurl the transport calls, looked up once per process.
struct CurlLibrary {
  CURLcode (*globalInit)(long) = nullptr;
  CURL* (*easyInit)() = nullptr;
  CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easyPerform)(CURL*) = nullptr;
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easyCleanup)(CURL*) = nullptr;
  curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
  void (*slistFreeAll)(curl_slist*) = nullptr;
};

template <typename Function>
bool bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// None when libcurl cannot be opened or lacks an entry point: telemetry is then off for the
// process (said once, at debug level) and everything else works as before. The library is never
// closed: a post still running at exit may be inside it.
const CurlLibrary* curlLibrary() {
  static const std::optional<CurlLibrary> library = []() -> std::optional<CurlLibrary> {
    void* handle = ::dlopen(CurlHttpTransport::kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* reason = ::dlerror();
      Log::shared()->debug(std::string("Telemetry disabled: cannot load ") + CurlHttpTransport::kLibraryName + ": " +
                               (reason ? reason : "unknown reason"),
                           LogPrivacy::private_);
      return std::nullopt;
    }
    CurlLibrary functions;
    if (!bind(handle, "curl_global_init", functions.globalInit) || !bind(handle, "curl_easy_init", functions.easyInit) ||
        !bind(handle, "curl_easy_setopt", functions.easySetopt) ||
        !bind(handle, "curl_easy_perform", functions.easyPerform) ||
        !bind(handle, "curl_easy_getinfo", functions.easyGetinfo) ||
        !bind(handle, "curl_easy_cleanup", functions.easyCleanup) ||
        !bind(handle, "curl_slist_append", functions.slistAppend) ||
        !bind(handle, "curl_slist_free_all", functions.slistFreeAll)) {
      Log::shared()->debug(std::string("Telemetry disabled: ") + CurlHttpTransport::kLibraryName +
                           " lacks an entry point it needs",
                           LogPrivacy::private_);
      return std::nullopt;
    }
    if (functions.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      Log::shared()->debug("Telemetry disabled: libcurl failed to initialise", LogPrivacy::private_);
      return std::nullopt;
    }
    return functions;
  }();
  return library ? &*library : nullptr;
}

size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// Appends to the document; a body over the limit ends the transfer (the callback's short count).
size_t keepBody(char* data, size_t size, size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  const size_t bytes = size * count;
  if (body->size() + bytes > CurlHttpTransport::kMaxDocumentBytes) return 0;
  body->append(data, bytes);
  return bytes;
}

}  // namespace

CurlHttpTransport::CurlHttpTransport(std::chrono::milliseconds timeout) : timeout_(timeout) {}

bool CurlHttpTransport::isAvailable() { return curlLibrary() != nullptr; }

bool CurlHttpTransport::postJson(const std::string& url, const std::vector<std::string>& headers,
                                 const std::string& body) {
  const CurlLibrary* curl = curlLibrary();
  if (curl == nullptr) return false;
  const auto cleanup = [curl](CURL* handle) { curl->easyCleanup(handle); };
  std::unique_ptr<CURL, decltype(cleanup)> handle(curl->easyInit(), cleanup);
  if (!handle) return false;
  curl_slist* rawList = curl->slistAppend(nullptr, "Content-Type: application/json");
  for (const auto& header : headers) {
    if (rawList) rawList = curl->slistAppend(rawList, header.c_str());
  }
  const auto freeList = [curl](curl_slist* list) { curl->slistFreeAll(list); };
  std::unique_ptr<curl_slist, decltype(freeList)> list(rawList, freeList);
  if (!list) return false;
  CURL* h = handle.get();
  curl->easySetopt(h, CURLOPT_URL, url.c_str());
  curl->easySetopt(h, CURLOPT_HTTPHEADER, list.get());
  curl->easySetopt(h, CURLOPT_POSTFIELDS, body.data());
  curl->easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl->easySetopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl->easySetopt(h, CURLOPT_NOSIGNAL, 1L);
  curl->easySetopt(h, CURLOPT_WRITEFUNCTION, discardBody);
  // Only web protocols: a build setting must not turn telemetry into a file or mail client.
  curl->easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (curl->easyPerform(h) != CURLE_OK) return false;
  long status = 0;
  curl->easyGetinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status < 300;
}

HttpDocument CurlHttpTransport::get(const std::string& url) {
  const CurlLibrary* curl = curlLibrary();
  if (curl == nullptr) return HttpDocument{std::nullopt, std::string("cannot load ") + kLibraryName};
  const auto cleanup = [curl](CURL* handle) { curl->easyCleanup(handle); };
  std::unique_ptr<CURL, decltype(cleanup)> handle(curl->easyInit(), cleanup);
  if (!handle) return HttpDocument{std::nullopt, "libcurl could not start a transfer"};
  std::string body;
  CURL* h = handle.get();
  curl->easySetopt(h, CURLOPT_URL, url.c_str());
  curl->easySetopt(h, CURLOPT_HTTPGET, 1L);
  curl->easySetopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl->easySetopt(h, CURLOPT_NOSIGNAL, 1L);
  curl->easySetopt(h, CURLOPT_WRITEFUNCTION, keepBody);
  curl->easySetopt(h, CURLOPT_WRITEDATA, &body);
  curl->easySetopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxDocumentBytes));
  // A document from the network, or a local one the build points at; a server may only send us
  // on to another https:// address, never to a local file.
  curl->easySetopt(h, CURLOPT_PROTOCOLS_STR, "https,file");
  curl->easySetopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl->easySetopt(h, CURLOPT_MAXREDIRS, 5L);
  curl->easySetopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (const CURLcode code = curl->easyPerform(h); code != CURLE_OK) {
    return HttpDocument{std::nullopt, "transfer failed (libcurl code " + std::to_string(static_cast<int>(code)) + ")"};
  }
  long status = 0;
  curl->easyGetinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const bool isFile = url.compare(0, 5, "file:") == 0;
  if (!isFile && (status < 200 || status >= 300)) {
    return HttpDocument{std::nullopt, "the server answered " + std::to_string(status)};
  }
  return HttpDocument{std::move(body), {}};
}

std::optional<std::string> urlHost(std::string_view url) {
  // scheme "://" authority [path]: the scheme is a letter followed by letters, digits, "+", "-", ".".
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
  for (char c : url.substr(0, schemeEnd)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view authority = url.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host;
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    for (char c : rest.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return std::string(host);
}

}  // namespace tolvane
