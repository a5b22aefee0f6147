/*
 * Takes the frontend's app identifier from the helper protocol's bundle ID.
 */
#include "frontend/PathRules.h"

#include "helper_protocol/HelperIdentity.h"

namespace tolvane::frontend {

const std::string_view kAppID = HelperIdentity::appBundleID;

}  // namespace tolvane::frontend
