/*
 * Fits the connection cap to the process's open-file limit: the soft limit is raised where it
 * falls short, and the limit then in force decides whether the cap stays, is lowered with a log
 * line, or the start fails with an exception. On Windows the cap comes back unchanged.
 */
#include "server/service/descriptor_budget.h"

#include "server/ops/error_log.h"
#include "server/service/service.h"

#include <algorithm>
#include <string>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace blockpage::server {

namespace {

// The fewest connections the open-file limit must leave room for, besides the server's own descriptors.
[[maybe_unused]] constexpr std::size_t kFewestConnections = 16;

} // namespace

std::size_t BudgetDescriptors(std::size_t connections, unsigned threads, std::size_t ownCapped) {
#if !defined(_WIN32)
    // With 4 threads and an ownCapped of 16 the reserve is 64 + 16 + 16 = 96, so 1000 connections
    // want 1096 descriptors.
    const rlim_t reserve = 64 + 4 * static_cast<rlim_t>(threads) + static_cast<rlim_t>(ownCapped);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return connections;
    const rlim_t wanted = static_cast<rlim_t>(connections) + reserve;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back because the raise may have been refused or stopped at the hard limit; the
        // decisions below must rest on the limit in force.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return connections;
    const std::string budget = "the open-file limit is " + std::to_string(limit.rlim_cur) + " descriptors, " +
                               std::to_string(reserve) + " of them kept for reloads, logs and the module";
    if (limit.rlim_cur < reserve + kFewestConnections) {
        throw ServiceError(ServiceError::Cause::kFailed,
                           budget + ": too few for connections (raise it, for example with ulimit -n or LimitNOFILE=)");
    }
    // Cannot wrap below zero, as the check above leaves at least kFewestConnections: a limit of
    // 1024 with a reserve of 96 gives 928.
    const std::size_t lowered = static_cast<std::size_t>(limit.rlim_cur - reserve);
    LogError("max-connections " + std::to_string(connections) + " lowered to " + std::to_string(lowered) + ": " +
             budget);
    return lowered;
#else
    (void)threads;
    (void)ownCapped;
    return connections;
#endif
}

} // namespace blockpage::server
