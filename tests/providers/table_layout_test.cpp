// The table stand-in's layout of recognised text into rows, columns and merged cells,
// and the workbook it writes, read back by Python's openpyxl.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "workbook.h"

namespace lumecta::providers {
namespace {

// One expected cell: its text, top-left row and column, and how many rows and columns it spans.
struct Expected {
    std::string text;
    int row, col, rows, cols;
};

// Compares in order, so layout_table must emit cells row by row and left to right. ASSERT on the
// size stops the test before any index runs past the end.
void expect_cells(const TableLayout& table, const std::vector<Expected>& expected) {
    ASSERT_EQ(table.cells.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& cell = table.cells[i];
        EXPECT_EQ(cell.text, expected[i].text) << i;
        EXPECT_EQ(cell.row, expected[i].row) << cell.text;
        EXPECT_EQ(cell.col, expected[i].col) << cell.text;
        EXPECT_EQ(cell.rows, expected[i].rows) << cell.text;
        EXPECT_EQ(cell.cols, expected[i].cols) << cell.text;
    }
}

// Pieces of a drawn 3-column table: a header centred over the last two columns, a row
// with a cell left empty, and rows whose pieces sit a few pixels off one another.
std::vector<PlacedText> sample_pieces() {
    // Column centres sit near x 45, 225 and 375. "Scores" spans 250–350, which overlaps the last
    // two columns. Tops within a row vary by up to 4 pixels, for example 50, 52 and 54.
    return {
        {"Name", 12, 10, 80, 30},        {"Scores", 250, 12, 350, 30},
        {"Alice", 10, 52, 70, 72},       {"90", 210, 50, 240, 70},      {"85", 360, 54, 390, 74},
        {"Bob", 11, 92, 60, 112},        {"77", 362, 93, 392, 111},
        {"Carol Ann", 10, 132, 120, 154}, {"60", 212, 134, 240, 152},   {"71", 360, 131, 392, 150},
    };
}

// Bob's row has no piece near x 225, so "77" still lands in column 2 and column 1 is left with no
// cell. "Scores" is one cell starting at column 1 with cols 2.
TEST(TableLayout, RowsColumnsAndAHeaderMergedAcrossColumns) {
    TableLayout table = layout_table(sample_pieces());
    EXPECT_EQ(table.rows, 4);
    EXPECT_EQ(table.cols, 3);
    expect_cells(table, {
                            {"Name", 0, 0, 1, 1}, {"Scores", 0, 1, 1, 2},
                            {"Alice", 1, 0, 1, 1}, {"90", 1, 1, 1, 1}, {"85", 1, 2, 1, 1},
                            {"Bob", 2, 0, 1, 1}, {"77", 2, 2, 1, 1},
                            {"Carol Ann", 3, 0, 1, 1}, {"60", 3, 1, 1, 1}, {"71", 3, 2, 1, 1},
                        });
}

TEST(TableLayout, NothingUsableGivesAnEmptyTable) {
    // Three inputs must all give rows 0, cols 0 and no cells: no pieces, one piece with empty
    // text, and one box whose first and third coordinates are equal.
    for (const auto& pieces : std::vector<std::vector<PlacedText>>{{}, {{"", 0, 0, 10, 10}}, {{"x", 10, 10, 10, 20}}}) {
        TableLayout table = layout_table(pieces);
        EXPECT_EQ(table.rows, 0);
        EXPECT_EQ(table.cols, 0);
        EXPECT_TRUE(table.cells.empty());
    }
}

// The "more" box lies wholly inside the "left" box. The two texts are joined with one space, in
// input order, into a single cell.
TEST(TableLayout, TwoPiecesInOneCellShareItInReadingOrder) {
    TableLayout table = layout_table({{"left", 10, 10, 50, 30}, {"more", 12, 12, 48, 28}, {"right", 200, 10, 260, 30}});
    expect_cells(table, {{"left more", 0, 0, 1, 1}, {"right", 0, 1, 1, 1}});
}

TEST(TableLayout, TheWorkbookHoldsTheCellsAndTheMergedHeader) {
    auto bytes = make_workbook(layout_table(sample_pieces()));
    ASSERT_TRUE(bytes) << bytes.error();
    // The process id in the name keeps test processes running at the same time from sharing a
    // file.
    auto path = std::filesystem::temp_directory_path() / ("lumecta-layout-" + std::to_string(::getpid()) + ".xlsx");
    std::ofstream(path, std::ios::binary) << bytes.value();
    // The script prints every row's cell values, then the merged ranges sorted as strings. If
    // python3 or openpyxl is missing, out stays empty and the final expectation fails.
    std::string command = "/usr/bin/python3 -c \"import openpyxl,sys; s=openpyxl.load_workbook(sys.argv[1]).active; "
                          "print([[c.value for c in r] for r in s.iter_rows()]); print(sorted(str(m) for m in s.merged_cells.ranges))\" '" +
                          path.string() + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    // Removed before the check, since a failed EXPECT_EQ does not stop the test.
    std::filesystem::remove(path);
    // Empty cells read back as None and numbers stay strings. The header merged across columns 1–2
    // of row 0 appears as B1:C1.
    EXPECT_EQ(out,
              "[['Name', 'Scores', None], ['Alice', '90', '85'], ['Bob', None, '77'], ['Carol Ann', '60', '71']]\n"
              "['B1:C1']\n");
}

}  // namespace
}  // namespace lumecta::providers
