// The folder's config.json and the settings read from the application
// configuration: any JSON a user or another version may leave there.
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/errors.h"
#include "base/json_file.h"
#include "engine/bandwidth.h"
#include "engine/executor.h"
#include "engine/online_only.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch_store.h"

using namespace lumvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Store& store = fuzz::scratch_store();
    fuzz::write_bytes(store.conf_path(), std::string_view(reinterpret_cast<const char*>(data), size));
    nlohmann::json conf;
    try {
        conf = store.load_conf();
    } catch (const IoError&) {
        return 0;
    } catch (const BadJson&) {
        return 0;
    }
    fuzz_check(conf.is_object());
    for (const auto& entry : online_only_entries(conf)) fuzz_check(!entry.empty());
    fuzz_check(upload_limit_bps(conf) >= 0);
    fuzz_check(download_limit_bps(conf) >= 0);
    const int workers = sync_worker_count_from(nullptr, conf, 2);
    fuzz_check(workers >= 1 && workers <= 32);
    return 0;
}
