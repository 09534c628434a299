// The size, rate and label texts every window of the application shows.
// Pure functions of their inputs.
#pragma once

#include <optional>
#include <string>

namespace lumvale {

// Bytes in megabytes (÷ 1,048,576), so usage and quota share one unit:
//   10 GiB -> "10,240 Megabytes (10 GB)", 1.5 GiB -> "1,536 Megabytes (1.5 GB)",
//   from 1 MB "2.2 Megabytes", above 0 "0.25 Megabytes", else "0 Megabytes".
// Nothing counts as 0.
std::string size_mb(std::optional<double> n);

// Divided by 1024 until below 1024 or at the last unit: "1,023 B",
// "1.0 KB", "1.5 MB"; with `full` the units are spelled out ("Bytes",
// "Kilobytes", ... "Petabytes").
std::string human_size(std::optional<double> n, bool full = false);

// A rate in bytes per second as decimal bits per second: "1.0 Mbps" from
// 1,000,000 bits up, "8 kbps" from 1,000 up, else "800 bps".
std::string _fmt_rate(double bytes_per_second);

// The label of a bandwidth cap in KiB/s: the BW_LIMIT_CHOICES label when it
// is a table value ("5 Mbps", "Unlimited" for 0), otherwise megabits per
// second to one decimal without trailing zeros (100 -> "0.8 Mbps").
std::string bw_limit_label(long long kbps);

// "Auto" for 0 or nothing, otherwise the number.
std::string sync_workers_label(std::optional<long long> n);

// Digits grouped by thousands with ",": "1234567.5" -> "1,234,567.5".
std::string with_thousands(const std::string& number);

}  // namespace lumvale
