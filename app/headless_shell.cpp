#include "app/headless_shell.h"

#include <stdexcept>

namespace lumvale {

// run_app refuses these roles before calling them when there is no toolkit.
int HeadlessShell::window_main(const std::vector<std::string>&) {
    throw std::logic_error("the desktop window is not in this build");
}

int HeadlessShell::tray_main(const std::vector<std::string>&) {
    throw std::logic_error("the tray agent is not in this build");
}

}  // namespace lumvale
