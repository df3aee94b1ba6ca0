#pragma once

#include <vector>

// Reading order of a screen picture from the boxes of its pieces of text: columns
// and side bars apart, left before right, top before bottom, while the cells of a
// table (and the label and the control of one settings row) stay together row by
// row.
namespace lumecta::ocr {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// Blocks of text, each the box around some of the pieces, read on their own. The
// blocks of a group are the columns of one table (or the labels and the controls of
// a list of settings): their lines are read row by row across them.
using BlockGroup = std::vector<Rect>;

// The groups of blocks to read one after the other, from the boxes of the picture's
// `pieces` of text (runs of letters and words on one line). `letters` is the usual
// height of the letters in pixels. `walls` are upright lines where the ground
// changes (the edge of a side bar or a pane): columns on either side of one are
// read one after the other, never row by row.
std::vector<BlockGroup> text_blocks(std::vector<Rect> pieces, int letters, const std::vector<Rect>& walls = {});

}  // namespace lumecta::ocr
