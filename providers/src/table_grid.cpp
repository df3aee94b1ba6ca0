#include "table_grid.h"

#include <algorithm>
#include <numeric>

#include <leptonica/allheaders.h>

#include "utils/ocr/picture_file.h"
#include "utils/ocr/text_reader.h"

namespace lumecta::providers {

using ocr::PixPtr;
using service::make_error;

namespace {

PixPtr own(Pix* pix) { return PixPtr(pix); }

// A run of rows (or columns) that a line or a band of text covers.
struct Span {
    int first = 0, last = 0;
    int middle() const { return (first + last) / 2; }
};

std::vector<int> counts_of(Numa* numa) {
    std::vector<int> out;
    const int n = numaGetCount(numa);
    for (int i = 0; i < n; ++i) {
        l_int32 value = 0;
        numaGetIValue(numa, i, &value);
        out.push_back(value);
    }
    numaDestroy(&numa);
    return out;
}

std::vector<int> ink_per_row(Pix* pix) { return counts_of(pixCountPixelsByRow(pix, nullptr)); }
std::vector<int> ink_per_column(Pix* pix) { return counts_of(pixCountPixelsByColumn(pix)); }

// Runs of positions whose count reaches `least`, joined across gaps of up to `join`.
std::vector<Span> spans_of(const std::vector<int>& counts, int least, int join) {
    std::vector<Span> spans;
    for (int i = 0; i < static_cast<int>(counts.size()); ++i) {
        if (counts[static_cast<std::size_t>(i)] < least)
            continue;
        if (!spans.empty() && i - spans.back().last <= join + 1)
            spans.back().last = i;
        else
            spans.push_back({i, i});
    }
    return spans;
}

int ink_in(Pix* binary, int left, int top, int right, int bottom) {
    if (right <= left || bottom <= top)
        return 0;
    ::Box* box = boxCreate(left, top, right - left, bottom - top);
    PixPtr part = own(pixClipRectangle(binary, box, nullptr));
    boxDestroy(&box);
    l_int32 count = 0;
    if (part)
        pixCountPixels(part.get(), &count, nullptr);
    return count;
}

// Whether the line between two cells is drawn along a stretch: most of the stretch's
// rows (or columns) hold ink within the line's width.
bool line_drawn(Pix* binary, int left, int top, int right, int bottom, bool vertical) {
    if (right <= left || bottom <= top)
        return false;
    ::Box* box = boxCreate(left, top, right - left, bottom - top);
    PixPtr part = own(pixClipRectangle(binary, box, nullptr));
    boxDestroy(&box);
    if (!part)
        return false;
    const auto counts = vertical ? ink_per_row(part.get()) : ink_per_column(part.get());
    const auto drawn = std::count_if(counts.begin(), counts.end(), [](int c) { return c > 0; });
    return drawn * 10 >= static_cast<long>(counts.size()) * 6;
}

// Joins grid positions into merged cells: `same(r, c, right)` says whether cell (r, c)
// runs on into its right (or lower) neighbour.
template <typename Joined>
std::vector<GridCell> merged_cells(int rows, int cols, Joined joined) {
    std::vector<int> owner(static_cast<std::size_t>(rows * cols));
    std::iota(owner.begin(), owner.end(), 0);
    auto find = [&](int i) {
        while (owner[static_cast<std::size_t>(i)] != i)
            i = owner[static_cast<std::size_t>(i)] = owner[static_cast<std::size_t>(owner[static_cast<std::size_t>(i)])];
        return i;
    };
    auto unite = [&](int a, int b) { owner[static_cast<std::size_t>(find(b))] = find(a); };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (c + 1 < cols && joined(r, c, true))
                unite(r * cols + c, r * cols + c + 1);
            if (r + 1 < rows && joined(r, c, false))
                unite(r * cols + c, (r + 1) * cols + c);
        }
    std::vector<GridCell> cells;
    std::vector<int> index_of(static_cast<std::size_t>(rows * cols), -1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int root = find(r * cols + c);
            int& index = index_of[static_cast<std::size_t>(root)];
            if (index < 0) {
                index = static_cast<int>(cells.size());
                cells.push_back({r, c, 1, 1});
            } else {
                GridCell& cell = cells[static_cast<std::size_t>(index)];
                cell.rows = std::max(cell.rows, r - cell.row + 1);
                cell.cols = std::max(cell.cols, c - cell.col + 1);
            }
        }
    return cells;
}

// A ruled grid: at least two horizontal and two vertical lines.
std::optional<Grid> ruled_grid(Pix* ink, const std::vector<Span>& across, const std::vector<Span>& down) {
    if (across.size() < 2 || down.size() < 2)
        return std::nullopt;
    Grid grid;
    grid.ruled = true;
    grid.rows = static_cast<int>(across.size()) - 1;
    grid.cols = static_cast<int>(down.size()) - 1;
    grid.cells = merged_cells(grid.rows, grid.cols, [&](int r, int c, bool rightwards) {
        const auto& row_top = across[static_cast<std::size_t>(r)];
        const auto& row_bottom = across[static_cast<std::size_t>(r + 1)];
        const auto& col_left = down[static_cast<std::size_t>(c)];
        const auto& col_right = down[static_cast<std::size_t>(c + 1)];
        if (rightwards) {
            const auto& line = col_right;
            return !line_drawn(ink, line.first - 1, row_top.last + 1, line.last + 2, row_bottom.first, true);
        }
        const auto& line = row_bottom;
        return !line_drawn(ink, col_left.last + 1, line.first - 1, col_right.first, line.last + 2, false);
    });
    for (auto& cell : grid.cells) {
        cell.left = down[static_cast<std::size_t>(cell.col)].last + 1;
        cell.right = down[static_cast<std::size_t>(cell.col + cell.cols)].first;
        cell.top = across[static_cast<std::size_t>(cell.row)].last + 1;
        cell.bottom = across[static_cast<std::size_t>(cell.row + cell.rows)].first;
    }
    return grid;
}

// A grid from the white: rows are the bands of text (or the stretches between
// horizontal lines where a table draws only those), columns the white gaps that run
// down through (nearly) every row; text crossing a gap in one row is a cell merged
// across it.
std::optional<Grid> white_grid(Pix* text, const std::vector<Span>& across) {
    const int w = pixGetWidth(text), h = pixGetHeight(text);
    std::vector<Span> bands;
    const auto lines = spans_of(ink_per_row(text), 1, 1);
    if (lines.empty())
        return std::nullopt;
    std::vector<int> heights;
    for (const auto& line : lines)
        heights.push_back(line.last - line.first + 1);
    std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
    const int letters = heights[heights.size() / 2];
    if (across.size() >= 2) {
        // Between the lines (and before the first and after the last), where text is.
        std::vector<int> edges{-1};
        for (const auto& line : across)
            edges.push_back(line.middle());
        edges.push_back(h);
        for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
            const int top = edges[i] + 1, bottom = edges[i + 1];
            for (const auto& line : lines)
                if (line.first >= top && line.last < bottom) {
                    if (!bands.empty() && bands.back().first >= top)
                        bands.back().last = line.last;
                    else
                        bands.push_back(line);
                }
        }
    } else {
        bands = lines;
    }
    if (bands.size() < 2)
        return std::nullopt;

    // Letters of one cell are joined by widening the ink by most of a letter's height;
    // the white between columns is wider than that.
    const int join = std::max(3, letters * 3 / 4);
    PixPtr widened = own(pixDilateBrick(nullptr, text, join, 1));
    std::vector<std::vector<char>> inked;
    std::vector<int> bands_inked(static_cast<std::size_t>(w), 0);
    for (const auto& band : bands) {
        ::Box* box = boxCreate(0, band.first, w, band.last - band.first + 1);
        PixPtr part = own(pixClipRectangle(widened.get(), box, nullptr));
        boxDestroy(&box);
        const auto columns = ink_per_column(part.get());
        std::vector<char> row(static_cast<std::size_t>(w), 0);
        for (int x = 0; x < w && x < static_cast<int>(columns.size()); ++x)
            if (columns[static_cast<std::size_t>(x)] > 0) {
                row[static_cast<std::size_t>(x)] = 1;
                ++bands_inked[static_cast<std::size_t>(x)];
            }
        inked.push_back(std::move(row));
    }
    // A gap may be crossed by a few rows' merged cells (a heading over two columns).
    const int crossing = static_cast<int>(bands.size()) / 4;
    std::vector<int> solid(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x)
        solid[static_cast<std::size_t>(x)] = bands_inked[static_cast<std::size_t>(x)] > crossing ? 1 : 0;
    const auto columns = spans_of(solid, 1, 0);
    if (columns.size() < 2)
        return std::nullopt;
    std::vector<int> edges;
    edges.push_back(std::max(0, columns.front().first - join));
    for (std::size_t i = 0; i + 1 < columns.size(); ++i)
        edges.push_back((columns[i].last + columns[i + 1].first) / 2);
    edges.push_back(std::min(w, columns.back().last + 1));

    Grid grid;
    grid.rows = static_cast<int>(bands.size());
    grid.cols = static_cast<int>(columns.size());
    grid.cells = merged_cells(grid.rows, grid.cols, [&](int r, int c, bool rightwards) {
        if (!rightwards)
            return false;
        return inked[static_cast<std::size_t>(r)][static_cast<std::size_t>(edges[static_cast<std::size_t>(c + 1)])] != 0;
    });
    for (auto& cell : grid.cells) {
        const auto& first = bands[static_cast<std::size_t>(cell.row)];
        const auto& last = bands[static_cast<std::size_t>(cell.row + cell.rows - 1)];
        cell.top = std::max(0, first.first - 2);
        cell.bottom = std::min(h, last.last + 3);
        cell.left = edges[static_cast<std::size_t>(cell.col)];
        cell.right = edges[static_cast<std::size_t>(cell.col + cell.cols)];
    }
    return grid;
}

// The ink of a dark-on-white picture and its ruling lines, horizontal and vertical.
struct Ink {
    PixPtr all, across, down;
};

Ink ink_of(const Pix* dark) {
    Ink ink;
    ink.all = own(pixThresholdToBinary(const_cast<Pix*>(dark), 160));
    const int w = pixGetWidth(dark), h = pixGetHeight(dark);
    // Lines run far longer than any letter is wide or high.
    ink.across = own(pixOpenBrick(nullptr, ink.all.get(), std::max(40, w / 8), 1));
    ink.down = own(pixOpenBrick(nullptr, ink.all.get(), 1, std::max(25, h / 8)));
    return ink;
}

std::vector<Span> lines_of(const std::vector<int>& counts, int length) {
    const int longest = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    return spans_of(counts, std::max(length, longest / 4), 1);
}

}  // namespace

std::optional<Grid> find_grid(const Pix* dark) {
    Ink ink = ink_of(dark);
    if (!ink.all || !ink.across || !ink.down)
        return std::nullopt;
    const int w = pixGetWidth(dark), h = pixGetHeight(dark);
    const auto across = lines_of(ink_per_row(ink.across.get()), std::max(40, w / 8));
    const auto down = lines_of(ink_per_column(ink.down.get()), std::max(25, h / 8));
    if (auto grid = ruled_grid(ink.all.get(), across, down))
        return grid;
    PixPtr text = own(pixSubtract(nullptr, ink.all.get(), ink.across.get()));
    pixSubtract(text.get(), text.get(), ink.down.get());
    return white_grid(text.get(), across);
}

service::Result<TableLayout> read_table(Recognizer& recognizer, const std::string& image_bytes) {
    auto picture = ocr::decode_picture(image_bytes);
    if (!picture)
        return make_error(picture.error());
    // Cells are found and read on the picture made the size reading needs; only their
    // rows and columns are answered, so nothing is placed back in the original's pixels.
    PixPtr sized = ocr::shrunk_for_reading(picture->get());
    PixPtr dark = sized ? ocr::dark_text_on_white(sized.get()) : nullptr;
    if (!dark)
        return make_error("the picture could not be prepared for reading");
    auto grid = find_grid(dark.get());
    if (!grid) {
        auto recognition = recognizer.recognise(image_bytes);
        if (!recognition)
            return make_error(recognition.error());
        std::vector<PlacedText> pieces;
        for (const auto& region : recognition->regions)
            for (const auto& line : region.lines)
                pieces.push_back({line.text, line.box.left, line.box.top, line.box.left + line.box.width,
                                  line.box.top + line.box.height});
        return layout_table(std::move(pieces));
    }
    PixPtr ink = own(pixThresholdToBinary(dark.get(), 160));
    auto engine = recognizer.lease();
    if (!engine)
        return make_error(engine.error());
    TableLayout table;
    table.rows = grid->rows;
    table.cols = grid->cols;
    ocr::ReadOptions options;
    options.one_block = true;
    options.prepared = true;
    for (const auto& cell : grid->cells) {
        // A line's edge may still show inside a cell: a pixel or two is kept clear.
        const int inset = grid->ruled ? 2 : 0;
        const int left = cell.left + inset, top = cell.top + inset;
        const int width = cell.right - cell.left - 2 * inset, height = cell.bottom - cell.top - 2 * inset;
        if (width < 4 || height < 4 || ink_in(ink.get(), left, top, left + width, top + height) < 4)
            continue;
        ::Box* box = boxCreate(left, top, width, height);
        PixPtr part = own(pixClipRectangle(dark.get(), box, nullptr));
        boxDestroy(&box);
        auto page = (**engine)->read(part.get(), options);
        if (!page)
            return make_error(page.error());
        std::string text;
        for (const auto& line : page->lines)
            text += (text.empty() ? "" : " ") + line.text;
        text = ocr::join_cjk(text);
        if (!text.empty())
            table.cells.push_back({text, cell.row, cell.col, cell.rows, cell.cols});
    }
    return table;
}

}  // namespace lumecta::providers
