#include "frontend/AnalyticsConsent.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tolvane::frontend {
namespace {

TEST(AnalyticsConsent, AbsentMeansGivenAndOnlyTrueCountsOtherwise) {
  const test::TempDir folder("tolvane-consent");
  SharedPreferences preferences(folder / "preferences.json");
  EXPECT_TRUE(analyticsConsent(preferences));
  preferences.setValue(kAnalyticsConsentKey, false);
  EXPECT_FALSE(analyticsConsent(preferences));
  preferences.setValue(kAnalyticsConsentKey, true);
  EXPECT_TRUE(analyticsConsent(preferences));
  preferences.setValue(kAnalyticsConsentKey, "yes");
  EXPECT_FALSE(analyticsConsent(preferences));
}

TEST(AnalyticsConsent, TheKeyIsTheOneTheAppStores) { EXPECT_STREQ(kAnalyticsConsentKey, "analyticsConsent"); }

}  // namespace
}  // namespace tolvane::frontend
