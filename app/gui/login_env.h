// The login item's environment as the desktop application sees it: the
// plain one, with whether a tray agent can run taken from the toolkit (a
// tray host present) rather than guessed.
#pragma once

#include <filesystem>

#include "app/login_item.h"

namespace lumvale {

login_item::LoginItemEnv desktop_login_env(const std::filesystem::path& root);

}  // namespace lumvale
