#pragma once

#include "observability/Logging.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tolvane {

// One log line as an outside client receives it: the message unchanged (no tag, no time stamp).
template <typename Level>
struct RemoteLogPayload {
  std::string message;
  Level level;
  LogAttributes attributes;
};

// A sink that hands public lines to an outside client. Private lines never leave the machine.
// Both functions may be called from any thread; the sink itself keeps no state.
template <typename Level>
class RemoteLogSink final : public Logging {
 public:
  using Payload = RemoteLogPayload<Level>;
  using MapSeverity = std::function<Level(LogSeverity)>;
  using Send = std::function<void(const Payload&)>;

  RemoteLogSink(std::optional<std::string> tag, MapSeverity mapSeverity, Send sendToVendor)
      : tag_(std::move(tag)), mapSeverity_(std::move(mapSeverity)), sendToVendor_(std::move(sendToVendor)) {}

  void log(LogSeverity severity, std::string_view message, LogPrivacy privacy,
           const LogAttributes& attributes) const override {
    if (privacy == LogPrivacy::private_) return;
    LogAttributes sent = attributes;
    sent.insert_or_assign("environment", LogValue("RELEASE"));
    if (tag_) {
      sent.insert_or_assign("tag", LogValue(*tag_));
    } else {
      sent.erase("tag");
    }
    sendToVendor_(Payload{std::string(message), mapSeverity_(severity), std::move(sent)});
  }

  [[nodiscard]] LoggerPtr tagged(std::string tag) const override {
    return std::make_shared<RemoteLogSink>(std::move(tag), mapSeverity_, sendToVendor_);
  }

  [[nodiscard]] const std::optional<std::string>& tag() const { return tag_; }

 private:
  std::optional<std::string> tag_;
  MapSeverity mapSeverity_;
  Send sendToVendor_;
};

}  // namespace tolvane
