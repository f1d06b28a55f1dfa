// The engine alone against the literal Boost sequence, ctemplate and a copy: fill/<workload>/<way>.
#pragma once

#include "workloads.h"

#include <vector>

namespace bench {

void RegisterFillBenchmarks(const std::vector<Workload>& workloads);

} // namespace bench
