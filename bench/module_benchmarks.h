// The module through its exports: compose/<feature>, compose_threads/<feature> (pages per second on shared
// providers), get_provider/<feature>, blocked_resource/<kind>, allocations/<feature> and attack/<case> (an
// attacker's verdict texts: the page's size and time).
#pragma once

#include "workloads.h"

#include <vector>

namespace bench {

// workloads: the sample workloads, whose pages the module's pages are checked against.
void RegisterModuleBenchmarks(const std::vector<Workload>& workloads);

} // namespace bench
