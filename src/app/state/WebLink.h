#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::app {

// A link the app hands to the desktop to open (the help pages, the issue tracker, the privacy
// policy): the address when it reads as an absolute URL (a scheme, then something; no blanks or
// control characters; an http or https address names a host), none otherwise. An empty build
// setting is none, so the item that opens it is disabled.
[[nodiscard]] std::optional<std::string> webLink(std::string_view address);

}  // namespace tolvane::app
