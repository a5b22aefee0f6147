#pragma once

// TEMPORARY, for the desktop app only: what this header held now comes from the app's compatibility
// header, and both go once the app is on frontend's own types and calls.
#include "frontend/AppCompatibility.h"
