// The process families every Prometheus client library exports, so that the usual dashboards work as they are:
// resident memory, open and most descriptors, CPU time, start time. Read from /proc at each scrape (Linux; on
// other systems the families are left out).
#pragma once

namespace blockpage::server {

class MetricsText;

// Appends process_resident_memory_bytes, process_open_fds, process_max_fds, process_cpu_seconds_total and
// process_start_time_seconds; a value that cannot be read is left out with its family.
void AppendProcessFamilies(MetricsText& text);

} // namespace blockpage::server
