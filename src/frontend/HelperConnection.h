#pragma once

#include "core/mounting/HelperLivenessProbe.h"
#include "core/mounting/TmpfsXPCVolumeBackend.h"
#include "helper_protocol/HelperIdentity.h"
#include "helper_protocol/HelperProtocol.h"
#include "helper_protocol/LiveXPCTransport.h"
#include "helper_protocol/XPCTransport.h"

namespace tolvane::frontend {

// What the app's helper check and launcher installation need of the helper's connection: the
// ping, the socket transport, the request and reply forms and the helper's identity.
using ::tolvane::HelperLivenessProbe;
using ::tolvane::LiveXPCTransport;
using ::tolvane::TmpfsXPCVolumeBackend;
using ::tolvane::XPCTransport;

}  // namespace tolvane::frontend
