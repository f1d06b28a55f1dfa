// The metrics families the service adds to the server's own (server/ops/server_metrics.h): those of the parts it
// assembles beside the front ends.
#pragma once

#include "server/ops/server_metrics.h"

namespace blockpage::server {

#if BLOCKPAGE_TLS
namespace tls {
class TlsContext;
}
namespace passes {
class PassGate;
}
namespace requests {
class RequestDesk;
}

// The HTTPS listeners' counts, summed over the threads (handshakes by result, certificates minted), and the warn
// pages' passes (issued, honoured, refused by reason) and the access requests; the families of what is not there
// are left out.
ServerMetrics::MoreFamilies ServiceFamilies(const tls::TlsContext* context, const passes::PassGate* gate,
                                            const requests::RequestDesk* desk);
#endif

} // namespace blockpage::server
