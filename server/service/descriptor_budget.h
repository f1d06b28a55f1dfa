// The open-file budget of the service: each connection takes a descriptor, and the rest of the server needs some
// too (the listeners, the module, a reload's folder listings and files, the logs, the service manager's socket,
// each thread's event descriptors).
#pragma once

#include <cstddef>

namespace blockpage::server {

// Raises the soft open-file limit toward the hard one as far as connections and that reserve need; when it cannot
// go far enough, the cap is lowered, and said, so that accepting never takes the descriptors a reload or a page
// needs. Returns the cap to use; throws a ServiceError when too few are left for connections at all.
std::size_t BudgetDescriptors(std::size_t connections, unsigned threads, std::size_t ownCapped);

} // namespace blockpage::server
