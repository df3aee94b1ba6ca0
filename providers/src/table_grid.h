#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common_result.h"
#include "recognizer.h"
#include "workbook.h"

struct Pix;

// Reading a picture of a table the way a table recognizer does: first the grid,
// then each cell on its own. A ruled table's grid is its ruling lines (a cell
// merged with its neighbour lacks the line between them); a borderless table's is
// the white between its rows and down its columns.
namespace lumecta::providers {

struct GridCell {
    int row = 0, col = 0, rows = 1, cols = 1;
    int left = 0, top = 0, right = 0, bottom = 0;  // inside the lines, in pixels
};

struct Grid {
    int rows = 0, cols = 0;
    bool ruled = false;
    std::vector<GridCell> cells;
};

// The grid of a table in a picture of dark text on white (ocr::dark_text_on_white);
// nothing when the picture shows no more than one row or one column.
std::optional<Grid> find_grid(const Pix* dark);

// Reads the table in a picture file cell by cell; a picture without a grid is laid
// out from its recognised lines instead.
service::Result<TableLayout> read_table(Recognizer& recognizer, const std::string& image_bytes);

}  // namespace lumecta::providers
