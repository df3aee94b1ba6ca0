#pragma once

#include <string>
#include <vector>

#include "common_result.h"

namespace lumecta::providers {

// A piece of text found in a picture with its box, in pixels.
struct PlacedText {
    std::string text;
    int left = 0, top = 0, right = 0, bottom = 0;
};

// A cell of a laid-out table: its text at a row and column, spanning `rows` x `cols`.
struct TableCell {
    std::string text;
    int row = 0, col = 0, rows = 1, cols = 1;
};

struct TableLayout {
    int rows = 0, cols = 0;
    std::vector<TableCell> cells;
};

// Lays pieces of text out as a table: pieces whose vertical extents overlap share a row;
// the row with the most pieces gives the columns, each reaching to the middle of the
// gaps beside it, and a piece reaching well into several columns (a header over two
// columns) becomes a cell merged across them.
TableLayout layout_table(std::vector<PlacedText> pieces);

// An XLSX workbook with one sheet holding the table, merged cells included, as its bytes.
service::Result<std::string> make_workbook(const TableLayout& table);

}  // namespace lumecta::providers
