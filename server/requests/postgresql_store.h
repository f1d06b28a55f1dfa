// The store in a PostgreSQL database, through libpq: for several servers behind a balancer, which all see every
// request.
#pragma once

#include "server/requests/request_store.h"

namespace blockpage::server::requests {

// uri: "postgresql://[user[:password]@]host[:port]/database[?...]" (libpq's connection URI).
Result<std::unique_ptr<RequestStore>> OpenPostgresqlStore(std::string_view uri);

// The URI with any password replaced by "***", for logs and messages.
std::string MaskedUri(std::string_view uri);

} // namespace blockpage::server::requests
