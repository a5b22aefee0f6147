#pragma once

#include "app/state/UpdaterController.h"
#include "observability/backends/HttpTransport.h"

#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {

// The update feed: an RSS 2.0 document whose items name releases. Elements and attributes are read
// by their local names, whatever namespace prefix the feed gives them:
//   <item>
//     <title>Tolvane 0.2.0</title>
//     <link>https://…/0.2.0</link>                (or <releaseNotesLink>)
//     <shortVersionString>0.2.0</shortVersionString> (or <version>; or either as an attribute of
//                                                    <enclosure>)
//     <channel>beta</channel>                      (absent: the release channel)
//   </item>
// Only https:// links are kept: the feed comes from the network and the link is offered to open.
// Throws std::runtime_error when the text is not XML or not an RSS document.
[[nodiscard]] std::vector<AppcastItem> parseAppcastFeed(const std::string& text);

// Fetches the feed with `transport`'s GET and parses it; throws with the reason when either fails.
[[nodiscard]] UpdaterController::FeedReader appcastFeedReader(std::shared_ptr<HttpTransport> transport);

}  // namespace tolvane::app
