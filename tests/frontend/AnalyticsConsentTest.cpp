/*
 * Checks that analytics consent read from a preferences file holds while nothing is stored, and
 * afterwards only for a stored boolean true.
 */
#include "frontend/AnalyticsConsent.h"
#include "core/persistence/SharedPreferences.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tolvane::frontend {
namespace {

TEST(AnalyticsConsent, AbsentMeansGivenAndOnlyTrueCountsOtherwise) {
  const test::TempDir folder("tolvane-consent");
  const auto file = folder / "preferences.json";
  SharedPreferences preferences(file);
  EXPECT_TRUE(analyticsConsent(file));
  preferences.setValue(kAnalyticsConsentKey, false);
  EXPECT_FALSE(analyticsConsent(file));
  preferences.setValue(kAnalyticsConsentKey, true);
  EXPECT_TRUE(analyticsConsent(file));
  // A string is present but is not the boolean true, so it reads as a refusal.
  preferences.setValue(kAnalyticsConsentKey, "yes");
  EXPECT_FALSE(analyticsConsent(file));
}

TEST(AnalyticsConsent, TheKeyIsTheOneTheAppStores) { EXPECT_STREQ(kAnalyticsConsentKey, "analyticsConsent"); }

}  // namespace
}  // namespace tolvane::frontend
