// The machine's details in a diagnostic report, gathered best-effort: an
// item the system cannot give is simply missing.
//
// Items: hostname, os, arch, processor (when not empty), cpu_count, os_make,
// os_release, model and chip (macOS), os_name, os_ver, os_build (macOS,
// Windows), ram_total, ram_available, local_ip, and "disk::sync folder" and
// "disk::home" as {"free": bytes, "total": bytes} when the path exists.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace lumvale {

// Runs each of `items` against `info`; one that fails adds nothing and the
// ones after it still run.
void _add_each_item(nlohmann::ordered_json& info,
                    const std::vector<std::function<void(nlohmann::ordered_json&)>>& items);

// `sync_root` may be empty (not set up); `home` is the user's home folder.
nlohmann::ordered_json _system_info(const std::filesystem::path& sync_root, const std::filesystem::path& home);

// The operator's reading of the items:
//   ===== SYSTEM INFO =====
//   host      : alpha
//   OS make   : Debian GNU/Linux 12 (bookworm)
//   os detail : Linux-6.1.0-18-amd64-x86_64-with-glibc2.36
//   arch      : x86_64    cpus: 8
//   memory    : total 15.5 GB,  available 9.1 GB
//   disk (sync folder): 120.3 GB free of 467.4 GB
//   disk (home): 120.3 GB free of 467.4 GB
//   local ip  : 192.168.1.23
// with "model/chip: " after "os detail" when model or chip is known.
std::string system_info_text_of(const nlohmann::ordered_json& info);
std::string _system_info_text(const std::filesystem::path& sync_root, const std::filesystem::path& home);

// "<os description> / <machine type>", the report's `platform`.
std::string platform_text();

}  // namespace lumvale
