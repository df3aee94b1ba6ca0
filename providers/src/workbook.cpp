#include "workbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <utility>
#include <unistd.h>

namespace lumecta::providers {

using service::make_error;

TableLayout layout_table(std::vector<PlacedText> pieces) {
    TableLayout table;
    std::erase_if(pieces, [](const PlacedText& p) { return p.text.empty() || p.right <= p.left || p.bottom <= p.top; });
    if (pieces.empty()) return table;

    // Rows: pieces taken top to bottom; a piece whose middle lies inside the current row's span joins it.
    std::sort(pieces.begin(), pieces.end(), [](const PlacedText& a, const PlacedText& b) {
        return a.top + a.bottom != b.top + b.bottom ? a.top + a.bottom < b.top + b.bottom : a.left < b.left;
    });
    std::vector<int> row_of(pieces.size());
    int row = -1, row_top = 0, row_bottom = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        int middle = (pieces[i].top + pieces[i].bottom) / 2;
        if (row < 0 || middle > row_bottom || middle < row_top) {
            ++row;
            row_top = pieces[i].top;
            row_bottom = pieces[i].bottom;
        } else {
            row_top = std::min(row_top, pieces[i].top);
            row_bottom = std::max(row_bottom, pieces[i].bottom);
        }
        row_of[i] = row;
    }
    table.rows = row + 1;

    // Columns: the row with the most pieces (the first such) gives one column per piece.
    // Each column owns the stretch up to the middle of the gaps beside it.
    std::vector<int> count(static_cast<std::size_t>(table.rows), 0);
    for (int r : row_of) ++count[static_cast<std::size_t>(r)];
    int skeleton = static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
    std::vector<std::pair<int, int>> columns;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (row_of[i] == skeleton) columns.emplace_back(pieces[i].left, pieces[i].right);
    std::sort(columns.begin(), columns.end());
    // Pieces of that row that overlap (two words read apart in one cell) make one column.
    std::vector<std::pair<int, int>> joined;
    for (const auto& column : columns) {
        if (!joined.empty() && column.first < joined.back().second) joined.back().second = std::max(joined.back().second, column.second);
        else joined.push_back(column);
    }
    columns = std::move(joined);
    std::vector<int> bound(columns.size() + 1);
    bound.front() = std::numeric_limits<int>::min();
    bound.back() = std::numeric_limits<int>::max();
    for (std::size_t c = 1; c < columns.size(); ++c) bound[c] = (columns[c - 1].second + columns[c].first) / 2;
    table.cols = static_cast<int>(columns.size());

    // A piece belongs to every column whose stretch holds a quarter of its width or more
    // (a header over two columns spans both), else to the column holding most of it.
    std::vector<TableCell> cells;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto& piece = pieces[i];
        int width = piece.right - piece.left, first = -1, last = -1, best = 0, best_share = -1;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            int share = std::min(piece.right, bound[c + 1]) - std::max(piece.left, bound[c]);
            if (share > best_share) {
                best_share = share;
                best = static_cast<int>(c);
            }
            if (share * 4 >= width) {
                if (first < 0) first = static_cast<int>(c);
                last = static_cast<int>(c);
            }
        }
        if (first < 0) first = last = best;
        auto same = std::find_if(cells.begin(), cells.end(), [&](const TableCell& c) { return c.row == row_of[i] && c.col == first; });
        if (same != cells.end()) {
            same->text += " " + piece.text;
            same->cols = std::max(same->cols, last - first + 1);
        } else {
            cells.push_back({piece.text, row_of[i], first, 1, last - first + 1});
        }
    }
    // Merged areas must not cover another cell: a span stops before the next cell of its row.
    for (auto& cell : cells) {
        for (const auto& other : cells)
            if (&other != &cell && other.row == cell.row && other.col > cell.col && other.col < cell.col + cell.cols)
                cell.cols = other.col - cell.col;
    }
    std::sort(cells.begin(), cells.end(), [](const TableCell& a, const TableCell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    table.cells = std::move(cells);
    return table;
}

service::Result<std::string> make_workbook(const TableLayout& table) {
    // libxlsxwriter writes files only, so the workbook goes through a private temporary file.
    std::string path = (std::filesystem::temp_directory_path() / "lumecta-table-XXXXXX").string();
    int fd = mkstemp(path.data());
    if (fd < 0) return make_error("cannot create a temporary workbook file");
    close(fd);
    lxw_workbook* workbook = workbook_new(path.c_str());
    if (workbook == nullptr) {
        std::remove(path.c_str());
        return make_error("cannot create the workbook");
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Sheet1");
    for (const auto& cell : table.cells) {
        auto row = static_cast<lxw_row_t>(cell.row);
        auto col = static_cast<lxw_col_t>(cell.col);
        if (cell.rows > 1 || cell.cols > 1)
            worksheet_merge_range(sheet, row, col, static_cast<lxw_row_t>(cell.row + cell.rows - 1),
                                  static_cast<lxw_col_t>(cell.col + cell.cols - 1), cell.text.c_str(), nullptr);
        else
            worksheet_write_string(sheet, row, col, cell.text.c_str(), nullptr);
    }
    lxw_error closed = workbook_close(workbook);
    std::string bytes;
    if (closed == LXW_NO_ERROR) {
        if (FILE* file = std::fopen(path.c_str(), "rb")) {
            char buffer[8192];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
            std::fclose(file);
        }
    }
    std::remove(path.c_str());
    if (closed != LXW_NO_ERROR) return make_error(std::string("cannot write the workbook: ") + lxw_strerror(closed));
    if (bytes.empty()) return make_error("cannot read the workbook back");
    return bytes;
}

}  // namespace lumecta::providers
