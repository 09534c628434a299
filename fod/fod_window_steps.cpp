/*
 * Starts the files-on-demand layer of the running platform, or gives null. Both steps check the
 * platform before loading the configuration, so on a foreign platform nothing is read or started.
 */
#include "fod/fod_window_steps.h"

#include "fod/error_repr.h"

namespace lumvale::fod {

bool switch_on(const nlohmann::json& conf, const char* key) {
    if (!conf.is_object()) return false;
    auto it = conf.find(key);
    return it != conf.end() && it->is_boolean() && it->get<bool>();
}

StartedLayer _maybe_enable_windows_fod(const FodStepEnv& env) {
    // Matches at position 0 only: "win32" passes, while "darwin", which holds "win" at index 3,
    // does not.
    if (env.platform.rfind("win", 0) != 0) return nullptr;
    try {
        if (!switch_on(env.load_conf(), SWITCH_WINDOWS)) return nullptr;
        StartedLayer root = env.start_windows();
        env.log_line("Files-On-Demand: Cloud Filter sync root registered");
        return root;
    } catch (const std::exception& e) {
        // The catch (...) further down does not cover this handler, so a throwing log needs its
        // own try.
        try {
            env.log_line("Files-On-Demand unavailable: " + error_repr(e));
        } catch (...) {
        }
    } catch (...) {
    }
    return nullptr;
}

std::shared_ptr<FileProviderHost> _maybe_enable_macos_fod(const FodStepEnv& env) {
    if (env.platform != "darwin") return nullptr;
    try {
        if (!switch_on(env.load_conf(), SWITCH_MACOS)) return nullptr;
        auto host = env.enable_macos();
        if (host) env.log_line("Files-On-Demand: File Provider domain registered");
        return host;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace lumvale::fod
