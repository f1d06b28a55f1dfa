// The store in one SQLite file (WAL, synchronous writes): for one server, or several on one machine.
#pragma once

#include "server/requests/request_store.h"

namespace blockpage::server::requests {

// path: the database file, made (mode 0600) when missing; a symbolic link is refused.
Result<std::unique_ptr<RequestStore>> OpenSqliteStore(std::string_view path);

} // namespace blockpage::server::requests
