// Lumenvale built without Qt: runs `--background-sync [root]` only.
#include "app/headless_shell.h"
#include "app/run_app.h"

int main(int argc, char** argv) {
    lumvale::HeadlessShell shell;
    return lumvale::run_app(std::vector<std::string>(argv, argv + argc), shell);
}
