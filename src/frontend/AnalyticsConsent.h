#pragma once

#include <filesystem>

namespace tolvane::frontend {

// The preferences key under which the app keeps the user's analytics consent.
inline constexpr const char* kAnalyticsConsentKey = "analyticsConsent";

// The user's analytics consent as the app stores it in the preferences file `preferencesFile`: true
// when the key is absent (the user was never asked), else the stored Boolean. A value that is not a
// Boolean counts as no consent. Both front ends read it so that one answer holds for both.
[[nodiscard]] bool analyticsConsent(const std::filesystem::path& preferencesFile);

// The same from the user's standard preferences file.
[[nodiscard]] bool storedAnalyticsConsent();

}  // namespace tolvane::frontend
