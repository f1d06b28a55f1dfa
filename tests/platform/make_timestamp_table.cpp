// Writes the expected-timestamp table that the Windows build is checked against:
//   make_timestamp_table > tests/platform/timestamp_table.txt
// Each row: zone, file time (UTC), and the local wall-clock time the C library's localtime_r gives for it with the
// system's time-zone database. The native tests check that the committed table still says what localtime_r says.
#include "local_time_oracle.h"

#include <cstdio>

int main() {
    std::printf("# zone file-time local-time; made by make_timestamp_table from localtime_r\n");
    for (std::size_t z = 0; z < oru_test::kTableZoneCount; ++z) {
        for (const int year : oru_test::kTableYears) {
            for (const oru_test::OracleRow& row : oru_test::OracleRows(oru_test::kTableZones[z], year)) {
                std::printf("%s %llu %s\n", row.zone.c_str(), static_cast<unsigned long long>(row.fileTime),
                            row.text.c_str());
            }
        }
    }
    return 0;
}
