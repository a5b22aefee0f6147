#pragma once

// TEMPORARY, for the desktop app only: the wiring the app's composition root still reaches into
// (FrontEnd::services() and useCases()) while the app's context holds the use cases themselves
// rather than calling FrontEnd (the tool uses none of this). It compiles only where the core is
// linked (the app's temporary tolvane_frontend_app_compatibility target), so no other front end can
// lean on it; it goes once the app calls FrontEnd's own operations.

#include "frontend/FrontEndWiring.h"
