// The metrics families the service adds to the server's own (server/ops/server_metrics.h): those of the parts it
// assembles beside the front ends.
#pragma once

#include "server/ops/server_metrics.h"

namespace blockpage::server {

#if BLOCKPAGE_TLS
namespace tls {
class TlsContext;
}

// The HTTPS listeners' counts, summed over the threads: handshakes by result, certificates minted. None without a
// TLS context.
ServerMetrics::MoreFamilies TlsFamilies(const tls::TlsContext* context);
#endif

} // namespace blockpage::server
