#include "diagnostics/system_info.h"

#include <fmt/format.h>

#include <functional>
#include <vector>

#include "diagnostics/human_bytes.h"
#include "platform/system_facts.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace lumvale {

namespace {

std::string text_item(const ordered_json& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::optional<double> number_item(const ordered_json& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// The first non-empty of the items, or `fallback`.
std::string first_of(const ordered_json& info, std::initializer_list<const char*> keys, const char* fallback) {
    for (const char* k : keys) {
        std::string v = text_item(info, k);
        if (!v.empty()) return v;
    }
    return fallback;
}

void add_disk(ordered_json& info, const char* label, const fs::path& path) {
    auto usage = platform::disk_usage(path);
    if (usage) info[std::string("disk::") + label] = {{"free", usage->free}, {"total", usage->total}};
}

}  // namespace

void _add_each_item(ordered_json& info, const std::vector<std::function<void(ordered_json&)>>& items) {
    for (const auto& add : items) {
        try {
            add(info);
        } catch (...) {
            // best-effort: this item is missing, the others still go out
        }
    }
}

ordered_json _system_info(const fs::path& sync_root, const fs::path& home) {
    ordered_json info = ordered_json::object();
    auto text = [](const char* key, std::function<std::string()> get) {
        return [key, get = std::move(get)](ordered_json& out) {
            std::string value = get();
            if (!value.empty()) out[key] = value;
        };
    };
    _add_each_item(info, {
        text("hostname", platform::host_name),
        text("os", platform::os_description),
        text("arch", platform::machine_type),
        text("processor", platform::processor_description),
        [](ordered_json& out) {
            if (unsigned n = platform::cpu_count()) out["cpu_count"] = n;
        },
        [](ordered_json& out) {
            platform::OsIdentity id = platform::os_identity();
            auto put = [&out](const char* key, const std::string& value) {
                if (!value.empty()) out[key] = value;
            };
            put("os_make", id.make);
            put("os_release", id.release);
            put("model", id.model);
            put("chip", id.chip);
            put("os_name", id.name);
            out["os_ver"] = id.version;  // known even when empty
            put("os_build", id.build);
        },
        [](ordered_json& out) {
            platform::MemoryFigures mem = platform::memory_figures();
            if (mem.total) out["ram_total"] = *mem.total;
            if (mem.available) out["ram_available"] = *mem.available;
        },
        [](ordered_json& out) {
            if (auto ip = platform::local_ipv4()) out["local_ip"] = *ip;
        },
        [&sync_root](ordered_json& out) {
            if (!sync_root.empty()) add_disk(out, "sync folder", sync_root);
        },
        [&home](ordered_json& out) {
            if (!home.empty()) add_disk(out, "home", home);
        },
    });
    return info;
}

std::string system_info_text_of(const ordered_json& info) {
    std::vector<std::string> lines;
    lines.push_back("===== SYSTEM INFO =====");
    lines.push_back("host      : " + first_of(info, {"hostname"}, "?"));
    std::string make = "OS make   : " + first_of(info, {"os_name", "os_make"}, "?") + " " +
                       first_of(info, {"os_ver", "os_release"}, "");
    std::string build = text_item(info, "os_build");
    if (!build.empty()) make += " (build " + build + ")";
    lines.push_back(make);
    lines.push_back("os detail : " + first_of(info, {"os"}, "?"));
    std::string model = text_item(info, "model");
    std::string chip = text_item(info, "chip");
    if (!model.empty() || !chip.empty())
        lines.push_back("model/chip: " + model + " / " + first_of(info, {"chip", "processor"}, ""));
    lines.push_back("arch      : " + first_of(info, {"arch"}, "?") + "    cpus: " + first_of(info, {"cpu_count"}, "?"));
    if (auto total = number_item(info, "ram_total")) {
        std::string mem = "memory    : total " + _human_bytes(total);
        if (auto avail = number_item(info, "ram_available")) mem += ",  available " + _human_bytes(avail);
        lines.push_back(mem);
    }
    for (const char* label : {"sync folder", "home"}) {
        auto it = info.find(std::string("disk::") + label);
        if (it == info.end() || !it->is_object()) continue;
        lines.push_back(fmt::format("disk ({}): {} free of {}", label,
                                    _human_bytes(it->value("free", 0.0)), _human_bytes(it->value("total", 0.0))));
    }
    std::string ip = text_item(info, "local_ip");
    if (!ip.empty()) lines.push_back("local ip  : " + ip);
    std::string out;
    for (const auto& l : lines) {
        if (!out.empty()) out += '\n';
        out += l;
    }
    return out;
}

std::string _system_info_text(const fs::path& sync_root, const fs::path& home) {
    return system_info_text_of(_system_info(sync_root, home));
}

std::string platform_text() { return platform::os_description() + " / " + platform::machine_type(); }

}  // namespace lumvale
