// What a person can read in a widget tree, and whether a grabbed screen
// shows anything at all. Used to check screens without looking at them.
#pragma once

#include <QImage>
#include <QWidget>
#include <string>
#include <vector>

namespace lumvale {

// The texts of every visible label, button, line edit and check box under
// `root` (root included), in widget-tree order; empty texts left out.
std::vector<std::string> visible_texts(const QWidget* root);

// The labels of visible push buttons too narrow for them: the room the
// style leaves inside frame and padding is less than the label's width, so
// the text is cut (by more than 2 pixels, which the padding absorbs).
std::vector<std::string> clipped_buttons(const QWidget* root);

// True when `texts` holds `wanted` inside one of its entries.
bool shows_text(const std::vector<std::string>& texts, const std::string& wanted);

// True when the image is empty or (nearly) one colour: fewer than
// `min_colours` distinct colours among its pixels.
bool looks_blank(const QImage& image, int min_colours = 6);

}  // namespace lumvale
