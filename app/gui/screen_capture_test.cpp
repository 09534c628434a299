// The window's picture: only the window's own pixels, at most 1100 wide,
// as a PNG that decodes.
#include "app/gui/screen_capture.h"

#include <QByteArray>
#include <QImage>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/gui/gui_test_app.h"
#include "app/gui/root_window.h"

using namespace lumvale;
using gui_test::gui_test_app;

namespace {

// Undoes the base64 and PNG steps; input that does not decode leaves the image null, which the
// callers can test.
QImage decode(const std::string& b64) {
    QImage image;
    image.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(b64)), "PNG");
    return image;
}

// A window filled with one colour.
std::unique_ptr<QWidget> plain_window(int w, int h, QColor colour) {
    // The widget has no layout and no minimum size, so the tests can make it as small as one
    // pixel. The background has to be filled automatically for the palette colour to be painted.
    auto widget = std::make_unique<QWidget>();
    widget->setAutoFillBackground(true);
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, colour);
    widget->setPalette(p);
    widget->resize(w, h);
    widget->show();
    return widget;
}

}  // namespace

// Covers both sides of the limit and the rounding. For 1101x400 the height is 400 * 1100 / 1101 =
// 399.6, cut to 399. For 4000x2 it is 0.55, which would be cut to 0 and is raised to 1.
TEST(ScreenCapture, FitToElevenHundredPixels) {
    const struct {
        const char* name;
        QSize in;
        QSize out;
    } cases[] = {
        {"1600 by 900", {1600, 900}, {1100, 618}},
        {"narrow stays", {800, 600}, {800, 600}},
        {"exactly 1100 stays", {1100, 700}, {1100, 700}},
        {"one wider, fraction dropped", {1101, 400}, {1100, 399}},
        {"very flat keeps a row", {4000, 2}, {1100, 1}},
    };
    for (const auto& c : cases) {
        QImage image(c.in, QImage::Format_RGB32);
        image.fill(Qt::red);
        EXPECT_EQ(fit_screenshot_width(image).size(), c.out) << c.name;
    }
}

// Runs the whole path from widget to base64 and back. The last two cases each have one side of a
// single pixel, so width and height are shown to be tested independently.
TEST(ScreenCapture, WindowSizesGiveTheseImages) {
    gui_test_app();
    const struct {
        const char* name;
        int w, h;
        std::optional<QSize> want;
    } cases[] = {
        {"wide window scaled", 1600, 900, QSize(1100, 618)},
        {"small window as it is", 640, 480, QSize(640, 480)},
        {"too narrow", 1, 300, std::nullopt},
        {"too low", 300, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        auto window = plain_window(c.w, c.h, QColor(10, 200, 30));
        const auto shot = capture_window_png_base64(window.get());
        ASSERT_EQ(shot.has_value(), c.want.has_value()) << c.name;
        // For the cases that expect no picture, the check above is the whole test.
        if (!shot) continue;
        const QImage image = decode(*shot);
        ASSERT_FALSE(image.isNull()) << c.name;
        EXPECT_EQ(image.size(), *c.want) << c.name;
        EXPECT_FALSE(image.hasAlphaChannel()) << c.name;
        // PNG loses nothing and scaling an even colour leaves it unchanged, so the centre can be
        // compared exactly.
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(10, 200, 30)) << c.name;
        // Standard base64: no URL-safe letters, padded.
        EXPECT_EQ(shot->find_first_of("-_\n"), std::string::npos) << c.name;
        // Padding fills base64 up to groups of four characters.
        EXPECT_EQ(shot->size() % 4, 0u) << c.name;
    }
}

TEST(ScreenCapture, ShowsWhatTheWindowDraws) {
    gui_test_app();
    // Top half one colour, bottom half another: the picture keeps them apart.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Without margins and spacing the two halves cover the window completely and meet at its
    // middle, 150 pixels down.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QColor colour : {QColor(200, 20, 20), QColor(20, 20, 200)}) {
        auto* half = new QWidget(&window);
        half->setAutoFillBackground(true);
        QPalette p = half->palette();
        p.setColor(QPalette::Window, colour);
        half->setPalette(p);
        // Both halves are added with equal stretch and have no content, so each gets half the
        // height.
        layout->addWidget(half);
    }
    window.resize(400, 300);
    window.show();
    const auto shot = capture_window_png_base64(&window);
    ASSERT_TRUE(shot);
    const QImage image = decode(*shot);
    // The rows 20 and 280 lie well inside the upper and lower half, so the exact place of the
    // border does not matter. Reading one from each also shows that the picture is not upside
    // down.
    EXPECT_EQ(image.pixelColor(200, 20), QColor(200, 20, 20));
    EXPECT_EQ(image.pixelColor(200, 280), QColor(20, 20, 200));
}

TEST(ScreenCapture, NoRootWindowNoPicture) {
    gui_test_app();
    // The registered window is shared by the process, so the earlier value is kept and put back.
    RootWindow* before = root_window();
    set_root_window(nullptr);
    EXPECT_FALSE(_capture_screenshot());
    RootWindow window;
    window.resize(700, 500);
    window.show();
    set_root_window(&window);
    const auto shot = _capture_screenshot();
    // Restored before the assertion, which would leave the test at once on failure and keep a
    // pointer to a destroyed local window.
    set_root_window(before);
    ASSERT_TRUE(shot);
    // The whole window as it is (its own minimum size may have grown it).
    EXPECT_EQ(decode(*shot).size(), window.size());
}
