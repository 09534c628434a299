// The tray's icons: the badge's place, size and colours.
#include "app/gui/tray_icons.h"

#include <QImage>
#include <gtest/gtest.h>

#include "app/gui/gui_test_app.h"
#include "app/tray_texts.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
namespace fs = std::filesystem;

// Uses a transparent square, so any pixel with alpha was drawn by with_badge. The badge is a
// circle of radius r = size / 4 whose centre lies r pixels in from the right and bottom edges. At
// 64, r is 16, the centre is (48, 48) and the circle's box runs from 32 to 63.
TEST(TrayIcons, BadgeTouchesTheBottomRightCorner) {
    gui_test::gui_test_app();
    const struct {
        const char* key;
        QColor colour;
    } colours[] = {
        {"sync", QColor(36, 86, 214, 255)},
        {"paused", QColor(150, 150, 150, 255)},
        {"error", QColor(179, 38, 30, 255)},
    };
    for (int size : {64, 512}) {
        for (const auto& c : colours) {
            QImage base(size, size, QImage::Format_RGBA8888);
            base.fill(QColor(0, 0, 0, 0));
            // Ties each state's key to its exact colour before that colour is drawn, so a changed
            // palette fails here rather than in the pixel checks.
            ASSERT_EQ(tray_badge_colour(c.key), c.colour) << c.key;
            const QImage img = with_badge(base, c.colour);
            const int r = size / 4;
            const std::string name = std::string(c.key) + " at " + std::to_string(size);
            ASSERT_EQ(img.size(), base.size()) << name;
            // The centre of the circle carries the colour.
            EXPECT_EQ(img.pixelColor(size - r, size - r), c.colour) << name;
            // Its lowest and rightmost pixels are the white outline.
            EXPECT_EQ(img.pixelColor(size - r, size - 1).rgb(), QColor(Qt::white).rgb()) << name;
            EXPECT_EQ(img.pixelColor(size - 1, size - r).rgb(), QColor(Qt::white).rgb()) << name;
            // rgb() ignores transparency, so the outline's alpha is checked apart. The bound of
            // 200 leaves room for a smoothed edge that is not fully opaque.
            EXPECT_GT(img.pixelColor(size - 1, size - r).alpha(), 200) << name;
            // Outside the circle's box and in the corner beside the circle: untouched.
            EXPECT_EQ(img.pixelColor(size - 2 * r - 2, size - r).alpha(), 0) << name;
            EXPECT_EQ(img.pixelColor(size - r, size - 2 * r - 2).alpha(), 0) << name;
            // At 64 this is (63, 63), about 21 pixels from the centre and so beyond the radius of
            // 16, although it is inside the circle's box.
            EXPECT_EQ(img.pixelColor(size - 1, size - 1).alpha(), 0) << name;
            EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0) << name;
        }
    }
}

TEST(TrayIcons, FourIconsFromTheLargeAssetOrTheSmallOne) {
    gui_test::gui_test_app();
    const fs::path assets = fs::path(LUMVALE_SOURCE_DIR) / "assets";
    TestDir only_small;
    // Copies the 64 file alone, so the large asset cannot be found and load_icons has to fall
    // back.
    fs::copy_file(assets / "lumvale-icon-64.png", only_small.path() / "lumvale-icon-64.png");
    TestDir none;
    const struct {
        const char* name;
        fs::path dir;
        int size;
    } cases[] = {
        {"512 asset", assets, 512},
        {"only the 64 asset", only_small.path(), 64},
        {"no asset at all", none.path(), 64},
    };
    for (const auto& c : cases) {
        const auto icons = load_icons(c.dir);
        ASSERT_EQ(icons.size(), 4u) << c.name;
        for (const char* key : {"idle", "sync", "paused", "error"}) {
            ASSERT_TRUE(icons.count(key)) << c.name << " " << key;
            EXPECT_EQ(icons.at(key).width(), c.size) << c.name << " " << key;
            EXPECT_EQ(icons.at(key).format(), QImage::Format_RGBA8888) << c.name << " " << key;
        }
        const int r = c.size / 4;
        // The idle icon must equal the base image exactly, which shows that it carries no badge.
        EXPECT_EQ(icons.at("idle"), tray_base_image(c.dir)) << c.name;
        EXPECT_EQ(icons.at("error").pixelColor(c.size - r, c.size - r), QColor(179, 38, 30)) << c.name;
        EXPECT_NE(icons.at("idle"), icons.at("sync")) << c.name;
    }
}
