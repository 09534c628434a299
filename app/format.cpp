/*
 * Turns byte counts, transfer rates and setting values into display text. Absent sizes, and sizes
 * or rates that are infinite or not a number, become 0 before scaling. Sizes step by 1024, rates
 * by 1000 after conversion to bits. The unit is chosen from the unrounded value, so a number just
 * below a step can print rounded up to it.
 */
#include "app/format.h"

#include <fmt/format.h>

#include <cmath>

#include "app/choices.h"

namespace lumvale {

namespace {

// "8.20" -> "8.2", "8.0" -> "8".
std::string without_trailing_zeros(std::string s) {
    // Without a decimal point the zeros are significant: "10" must not become "1".
    if (s.find('.') == std::string::npos) return s;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0; }

}  // namespace

std::string with_thousands(const std::string& number) {
    // A sign is kept out of the grouping, so "-123" does not turn into "-,123".
    std::size_t start = (!number.empty() && (number[0] == '-' || number[0] == '+')) ? 1 : 0;
    std::size_t end = number.find('.');
    if (end == std::string::npos) end = number.size();
    std::string out = number.substr(0, start);
    for (std::size_t i = start; i < end; ++i) {
        // Puts a comma wherever a multiple of three digits remains: in "1234" three are left at
        // index 1, giving "1,234".
        if (i > start && (end - i) % 3 == 0) out += ',';
        out += number[i];
    }
    return out + number.substr(end);
}

std::string size_mb(std::optional<double> n) {
    double mb = finite_or_zero(n.value_or(0)) / 1048576.0;
    if (mb >= 1024) {
        std::string gb = fmt::format("{:.1f}", mb / 1024);
        // Drops only an exact ".0", so 10 GiB reads "10 GB" while 1.5 GiB keeps its decimal.
        if (gb.size() > 2 && gb.compare(gb.size() - 2, 2, ".0") == 0) gb.resize(gb.size() - 2);
        return with_thousands(fmt::format("{:.0f}", mb)) + " Megabytes (" + gb + " GB)";
    }
    if (mb >= 1) return fmt::format("{:.1f} Megabytes", mb);
    if (mb > 0) return fmt::format("{:.2f} Megabytes", mb);
    return "0 Megabytes";
}

std::string human_size(std::optional<double> n, bool full) {
    static const char* const short_units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    static const char* const full_units[] = {"Bytes", "Kilobytes", "Megabytes", "Gigabytes", "Terabytes", "Petabytes"};
    const char* const* units = full ? full_units : short_units;
    constexpr int last = 5;
    double v = finite_or_zero(n.value_or(0));
    int unit = 0;
    // Stops at the last unit, so larger values keep growing in PB instead of running past the
    // table.
    while (v >= 1024 && unit < last) {
        v /= 1024;
        ++unit;
    }
    if (unit == 0) return with_thousands(std::to_string(static_cast<long long>(v))) + " " + units[0];
    return fmt::format("{:.1f} {}", v, units[unit]);
}

std::string _fmt_rate(double bytes_per_second) {
    double bits = finite_or_zero(bytes_per_second) * 8;
    // 124,999 bytes per second are 999,992 bits, which stay below this step and print as "1000
    // kbps".
    if (bits >= 1000000) return fmt::format("{:.1f} Mbps", bits / 1000000);
    if (bits >= 1000) return fmt::format("{:.0f} kbps", bits / 1000);
    return fmt::format("{:.0f} bps", bits);
}

std::string bw_limit_label(long long kbps) {
    for (const auto& choice : BW_LIMIT_CHOICES) {
        if (choice.value == kbps) return choice.label;
    }
    if (kbps == 0) return "Unlimited";
    // The cap counts units of 1024 bytes while the label uses decimal megabits: 100 gives 0.8192,
    // shown as "0.8".
    double mbps = static_cast<double>(kbps) * 1024 * 8 / 1000000;
    return without_trailing_zeros(fmt::format("{:.1f}", mbps)) + " Mbps";
}

std::string sync_workers_label(std::optional<long long> n) {
    if (!n || *n == 0) return "Auto";
    return std::to_string(*n);
}

}  // namespace lumvale
