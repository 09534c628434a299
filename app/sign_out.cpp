#include "app/sign_out.h"

namespace lumvale {

std::optional<std::string> refuse_removal(const std::filesystem::path&, const std::filesystem::path&) {
    return std::nullopt;
}
SignOutResult sign_out_locally(const SignOutRequest&) { return {}; }
bool unlink_device(const std::filesystem::path&, double) { return false; }

}  // namespace lumvale
