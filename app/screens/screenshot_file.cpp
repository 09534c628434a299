/*
 * Saves the picture first and then checks it, adding up the problems so that one run reports them
 * together.
 */
#include "app/screens/screenshot_file.h"

#include <cstdio>

#include "app/screens/widget_texts.h"

namespace lumvale {

int write_screenshot(const std::filesystem::path& dir, const ScreenShot& s) {
    std::filesystem::path png = dir / (s.name + ".png");
    // A failed save ends here with 1: the checks are skipped and no path is printed.
    if (!s.image.save(QString::fromStdString(png.string()), "PNG")) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", png.c_str());
        return 1;
    }
    std::printf("%s\n", png.c_str());
    // A blank picture that also lacks two required texts gives 3.
    int problems = 0;
    if (looks_blank(s.image)) {
        std::fprintf(stderr, "screenshots: %s is blank\n", s.name.c_str());
        ++problems;
    }
    for (const auto& want : s.required) {
        if (!shows_text(s.texts, want)) {
            std::fprintf(stderr, "screenshots: %s does not show \"%s\"\n", s.name.c_str(), want.c_str());
            ++problems;
        }
    }
    return problems;
}

}  // namespace lumvale
