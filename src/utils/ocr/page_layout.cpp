#include "utils/ocr/page_layout.h"

#include <algorithm>
#include <optional>

namespace lumecta::ocr {
namespace {

// Distances in letter heights.
// White this wide down through a region parts two columns (words are closer).
constexpr double kColumnGap = 1.6;
// White this high across a region parts two bands of lines.
constexpr double kBandGap = 0.3;
// Share of the pieces on each side of a gap that must have a partner in the same
// row for the two sides to be read row by row, as a table.
constexpr double kRowsLineUp = 0.6;
// Sides sharing rows this seldom take turns down the page rather than stand side by side.
constexpr double kNeverInOneRow = 0.15;
// Pieces this short (in letter heights, as a median) are cells, labels and controls;
// the lines of a column of text are longer.
constexpr double kShortPiece = 8;
// More pieces than this are read as they come, in bands, without columns: a
// picture of several thousand words is no screen layout.
constexpr std::size_t kMostPieces = 4000;
constexpr int kDeepest = 40;

Rect bounds(const std::vector<Rect>& pieces) {
    Rect all = pieces.front();
    for (const auto& p : pieces) {
        all.left = std::min(all.left, p.left);
        all.top = std::min(all.top, p.top);
        all.right = std::max(all.right, p.right);
        all.bottom = std::max(all.bottom, p.bottom);
    }
    return all;
}

struct Gap {
    int from = 0, to = 0;
    int size() const { return to - from; }
    int middle() const { return (from + to) / 2; }
};

// The white between the pieces along one axis: across (x) or down (y).
std::vector<Gap> gaps_along(const std::vector<Rect>& pieces, bool across) {
    std::vector<std::pair<int, int>> spans;
    spans.reserve(pieces.size());
    for (const auto& p : pieces)
        spans.emplace_back(across ? p.left : p.top, across ? p.right : p.bottom);
    std::sort(spans.begin(), spans.end());
    std::vector<Gap> gaps;
    int reach = spans.front().second;
    for (const auto& [from, to] : spans) {
        if (from > reach)
            gaps.push_back({reach, from});
        reach = std::max(reach, to);
    }
    return gaps;
}

bool same_row(const Rect& a, const Rect& b) {
    const int overlap = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return overlap * 2 >= std::min(a.height(), b.height());
}

double share_with_partner(const std::vector<Rect>& from, const std::vector<Rect>& to) {
    std::size_t partnered = 0;
    for (const auto& p : from)
        if (std::any_of(to.begin(), to.end(), [&](const Rect& q) { return same_row(p, q); }))
            ++partnered;
    return static_cast<double>(partnered) / static_cast<double>(from.size());
}

bool short_pieces(const std::vector<Rect>& side, int letters) {
    std::vector<int> widths;
    for (const auto& p : side)
        widths.push_back(p.width());
    std::nth_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2), widths.end());
    return widths[widths.size() / 2] <= kShortPiece * letters;
}

// Cells of one table (or a label and its control, a line number and its line of
// code) line up row by row on both sides of the white between them; two columns of
// text do not, or hold long lines on both sides. Pieces that never share a row with
// the other side (the bubbles of a chat, left and right in turn) are read from top
// to bottom as well.
bool read_row_by_row(const std::vector<Rect>& left, const std::vector<Rect>& right, int letters) {
    const double from_left = share_with_partner(left, right), from_right = share_with_partner(right, left);
    if (from_left <= kNeverInOneRow && from_right <= kNeverInOneRow)
        return true;
    return from_left >= kRowsLineUp && from_right >= kRowsLineUp && (short_pieces(left, letters) || short_pieces(right, letters));
}

// Where to part the pieces into a left and a right column: the widest white down
// through them.
std::optional<int> column_cut(const std::vector<Rect>& pieces, int letters) {
    auto gaps = gaps_along(pieces, true);
    auto widest = std::max_element(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.size() < b.size(); });
    if (widest == gaps.end() || widest->size() < kColumnGap * letters)
        return std::nullopt;
    return widest->middle();
}

std::vector<std::vector<Rect>> bands_of(const std::vector<Rect>& pieces, int letters) {
    std::vector<int> cuts;
    for (const auto& gap : gaps_along(pieces, false))
        if (gap.size() >= kBandGap * letters)
            cuts.push_back(gap.middle());
    std::vector<std::vector<Rect>> bands(cuts.size() + 1);
    for (const auto& p : pieces) {
        const auto band = std::upper_bound(cuts.begin(), cuts.end(), p.top) - cuts.begin();
        bands[static_cast<std::size_t>(band)].push_back(p);
    }
    return bands;
}

// Whether a wall runs down the white at `cut` along most of the region's height.
bool wall_at(const std::vector<Rect>& walls, const std::vector<Rect>& pieces, int cut, int letters) {
    const Rect region = bounds(pieces);
    return std::any_of(walls.begin(), walls.end(), [&](const Rect& wall) {
        const int overlap = std::min(wall.bottom, region.bottom) - std::max(wall.top, region.top);
        return std::abs((wall.left + wall.right) / 2 - cut) <= letters * kColumnGap && overlap * 2 >= region.height();
    });
}

std::vector<BlockGroup> arrange(const std::vector<Rect>& pieces, int letters, const std::vector<Rect>& walls, int depth) {
    if (pieces.empty())
        return {};
    const auto bands = bands_of(pieces, letters);
    // One row (a tool bar, a table's row) is read as one line; so is a region too
    // deep in the parting or of more pieces than any screen layout holds.
    if (bands.size() == 1 || depth > kDeepest || pieces.size() > kMostPieces)
        return {{bounds(pieces)}};
    // Columns first: a side bar, the columns of an article, the panes of a window,
    // or the columns of a table, which are then read row by row across.
    if (auto cut = column_cut(pieces, letters)) {
        std::vector<Rect> left, right;
        for (const auto& p : pieces)
            (p.right <= *cut ? left : right).push_back(p);
        auto groups = arrange(left, letters, walls, depth + 1);
        auto later = arrange(right, letters, walls, depth + 1);
        if (!wall_at(walls, pieces, *cut, letters) && read_row_by_row(left, right, letters)) {
            BlockGroup table;
            for (const auto& group : groups)
                table.insert(table.end(), group.begin(), group.end());
            for (const auto& group : later)
                table.insert(table.end(), group.begin(), group.end());
            return {table};
        }
        groups.insert(groups.end(), later.begin(), later.end());
        return groups;
    }
    // No column runs through the whole region; if some band of it holds columns (a
    // heading above two columns), the region is parted at its widest white across
    // and each part arranged on its own. Otherwise it is one block.
    const bool columns_below = std::any_of(bands.begin(), bands.end(), [&](const auto& band) {
        return band.size() > 1 && column_cut(band, letters).has_value();
    });
    if (!columns_below)
        return {{bounds(pieces)}};
    auto gaps = gaps_along(pieces, false);
    const auto widest = *std::max_element(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.size() < b.size(); });
    std::vector<Rect> top, bottom;
    for (const auto& p : pieces)
        (p.bottom <= widest.middle() ? top : bottom).push_back(p);
    auto groups = arrange(top, letters, walls, depth + 1);
    auto later = arrange(bottom, letters, walls, depth + 1);
    groups.insert(groups.end(), later.begin(), later.end());
    return groups;
}

}  // namespace

std::vector<BlockGroup> text_blocks(std::vector<Rect> pieces, int letters, const std::vector<Rect>& walls) {
    std::erase_if(pieces, [](const Rect& p) { return p.width() <= 0 || p.height() <= 0; });
    return arrange(pieces, std::max(letters, 1), walls, 0);
}

}  // namespace lumecta::ocr
