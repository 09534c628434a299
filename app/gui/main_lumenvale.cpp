// The Lumenvale executable: desktop window, tray agent or one-shot sync.
#include "app/gui/qt_shell.h"
#include "app/run_app.h"

int main(int argc, char** argv) {
    lumvale::QtShell shell;
    return lumvale::run_app(std::vector<std::string>(argv, argv + argc), shell);
}
