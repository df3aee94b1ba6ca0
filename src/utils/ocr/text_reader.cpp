#include "utils/ocr/text_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <dlfcn.h>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "common/text.h"
#include "utils/ocr/page_layout.h"
#include "utils/ocr/picture_file.h"

namespace lumecta::ocr {
namespace {
PixPtr own(Pix* pix) { return PixPtr(pix); }

// ---- Making every text dark on white --------------------------------------------

// The picture as 32-bit colour (transparent parts on white) or, for a grey
// picture, 8-bit grey.
PixPtr colour_of(const Pix* picture) {
    Pix* source = const_cast<Pix*>(picture);
    PixPtr step;
    if (pixGetColormap(source)) {
        step = own(pixRemoveColormap(source, REMOVE_CMAP_BASED_ON_SRC));
        source = step.get();
    }
    if (pixGetDepth(source) == 32) {
        if (pixGetSpp(source) == 4)
            return own(pixAlphaBlendUniform(source, 0xffffff00));
        return own(pixClone(source));
    }
    return own(pixConvertTo8(source, 0));
}

PixPtr grey_of(const Pix* colour) {
    if (pixGetDepth(const_cast<Pix*>(colour)) == 32)
        return own(pixConvertRGBToLuminance(const_cast<Pix*>(colour)));
    return own(pixClone(const_cast<Pix*>(colour)));
}

// Neighbours differing by less than this are one even ground (JPEG noise included).
constexpr int kFlatRange = 16;
// Even stretches narrower than this are the inside of a bold stroke, not ground.
constexpr int kLeastGround = 5;

// Where the ground is: pixels whose neighbourhood is even, in stretches wider than
// any stroke of text. Page, buttons, bubbles and the thin gaps between them are
// ground; letters are not.
PixPtr ground_mask(const Pix* grey) {
    Pix* g = const_cast<Pix*>(grey);
    PixPtr high = own(pixDilateGray(g, 3, 3));
    PixPtr low = own(pixErodeGray(g, 3, 3));
    PixPtr range = own(pixSubtractGray(nullptr, high.get(), low.get()));
    PixPtr flat = own(pixThresholdToBinary(range.get(), kFlatRange));
    return own(pixOpenBrick(nullptr, flat.get(), kLeastGround, kLeastGround));
}

// Each pixel's ground colour in one channel: the value of the nearest ground pixel.
PixPtr ground_of(const Pix* channel, const Pix* mask) {
    const int w = pixGetWidth(channel), h = pixGetHeight(channel);
    PixPtr seeds = own(pixCreate(w, h, 8));
    const l_uint32* c = pixGetData(const_cast<Pix*>(channel));
    const l_uint32* m = pixGetData(const_cast<Pix*>(mask));
    l_uint32* s = pixGetData(seeds.get());
    const int wc = pixGetWpl(const_cast<Pix*>(channel)), wm = pixGetWpl(const_cast<Pix*>(mask)), ws = pixGetWpl(seeds.get());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            // Seeds are the non-zero pixels, so every ground value is kept above zero.
            if (GET_DATA_BIT(m + y * wm, x))
                SET_DATA_BYTE(s + y * ws, x, std::max<l_uint32>(1, GET_DATA_BYTE(c + y * wc, x)));
    return own(pixSeedspread(seeds.get(), 4));
}

// Differences this small are compression noise (JPEG rings around every letter).
constexpr int kNoise = 12;
// Grounds this far apart, within this reach of a pixel, make it an edge between them.
constexpr int kEdgeStep = 24;
constexpr int kEdgeReach = 7;
// The least difference that counts as text's full strength.
constexpr int kLeastContrast = 40;
// Text this far from its ground, against the strongest text around it, is drawn
// fully dark: grey explanations beside black labels stay readable.
constexpr double kFullShare = 0.5;

// Where grounds of different colours meet along a long upright line: the edge of a
// side bar, of a pane, of a panel. Columns on either side are read one after the other.
std::vector<Rect> walls_between(Pix* high, Pix* low) {
    PixPtr step = own(pixSubtractGray(nullptr, high, low));
    PixPtr edges = own(pixThresholdToBinary(step.get(), kEdgeStep + 1));
    // Threshold marks the pixels below it; the edges are those above.
    pixInvert(edges.get(), edges.get());
    PixPtr upright = own(pixOpenBrick(nullptr, edges.get(), 1, std::max(40, pixGetHeight(high) / 6)));
    std::vector<Rect> walls;
    Boxa* boxes = upright ? pixConnCompBB(upright.get(), 8) : nullptr;
    if (!boxes)
        return walls;
    for (int i = 0; i < boxaGetCount(boxes); ++i) {
        l_int32 x = 0, y = 0, bw = 0, bh = 0;
        boxaGetBoxGeometry(boxes, i, &x, &y, &bw, &bh);
        walls.push_back({x, y, x + bw, y + bh});
    }
    boxaDestroy(&boxes);
    return walls;
}

// Dark text on white: each pixel as dark as its colour differs from its ground's,
// so white on blue, red on black, grey on white and black on white all come out
// black on white, and the ground itself (however it is coloured) white.
PixPtr dark_on_white(const Pix* colour, const Pix* grey, const Pix* mask, std::vector<Rect>& walls) {
    Pix* c = const_cast<Pix*>(colour);
    const int w = pixGetWidth(c), h = pixGetHeight(c);
    // Where two grounds meet (a box on a page), the pixels between them take values
    // between theirs: an edge, not a letter. Letters differ from every ground around them.
    PixPtr grey_ground = ground_of(grey, mask);
    if (!grey_ground)
        return nullptr;
    PixPtr ground_high = own(pixDilateGray(grey_ground.get(), kEdgeReach, kEdgeReach));
    PixPtr ground_low = own(pixErodeGray(grey_ground.get(), kEdgeReach, kEdgeReach));
    walls = walls_between(ground_high.get(), ground_low.get());
    std::vector<PixPtr> channels, grounds;
    if (pixGetDepth(c) == 32) {
        for (int component : {COLOR_RED, COLOR_GREEN, COLOR_BLUE})
            channels.push_back(own(pixGetRGBComponent(c, component)));
    } else {
        channels.push_back(own(pixClone(c)));
    }
    for (const auto& channel : channels) {
        grounds.push_back(ground_of(channel.get(), mask));
        if (!grounds.back())
            return nullptr;
    }
    PixPtr distance = own(pixCreate(w, h, 8));
    l_uint32* d = pixGetData(distance.get());
    const int wd = pixGetWpl(distance.get());
    for (std::size_t k = 0; k < channels.size(); ++k) {
        const l_uint32* v = pixGetData(channels[k].get());
        const l_uint32* g = pixGetData(grounds[k].get());
        const int wv = pixGetWpl(channels[k].get()), wg = pixGetWpl(grounds[k].get());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int diff = std::abs(static_cast<int>(GET_DATA_BYTE(v + y * wv, x)) -
                                          std::max(0, static_cast<int>(GET_DATA_BYTE(g + y * wg, x)) - 1));
                if (diff > static_cast<int>(GET_DATA_BYTE(d + y * wd, x)))
                    SET_DATA_BYTE(d + y * wd, x, diff);
            }
    }
    // The strongest difference around each pixel, over about two letters.
    const int reduction = std::min(w, h) >= 64 ? 4 : 1;
    PixPtr small = reduction > 1 ? own(pixScaleGrayMinMax(distance.get(), reduction, reduction, L_CHOOSE_MAX))
                                 : own(pixClone(distance.get()));
    const int size = std::max(1, std::min({9, pixGetWidth(small.get()), pixGetHeight(small.get())}) | 1);
    PixPtr spread = own(pixDilateGray(small.get(), size, size));
    PixPtr strength = own(pixScaleToSize(spread.get(), w, h));
    PixPtr out = own(pixCreate(w, h, 8));
    const l_uint32* st = pixGetData(strength.get());
    const l_uint32* gv = pixGetData(const_cast<Pix*>(grey));
    const l_uint32* hi = pixGetData(ground_high.get());
    const l_uint32* lo = pixGetData(ground_low.get());
    const int wgv = pixGetWpl(const_cast<Pix*>(grey)), whi = pixGetWpl(ground_high.get()), wlo = pixGetWpl(ground_low.get());
    l_uint32* o = pixGetData(out.get());
    const int ws = pixGetWpl(strength.get()), wo = pixGetWpl(out.get());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int high = static_cast<int>(GET_DATA_BYTE(hi + y * whi, x)) - 1;
            const int low = static_cast<int>(GET_DATA_BYTE(lo + y * wlo, x)) - 1;
            const int value = static_cast<int>(GET_DATA_BYTE(gv + y * wgv, x));
            if (high - low > kEdgeStep && value >= low - kNoise && value <= high + kNoise) {
                SET_DATA_BYTE(o + y * wo, x, 255);
                continue;
            }
            const int diff = static_cast<int>(GET_DATA_BYTE(d + y * wd, x)) - kNoise;
            const int full = std::max(static_cast<int>(GET_DATA_BYTE(st + y * ws, x) * kFullShare) - kNoise, kLeastContrast);
            const int ink = diff <= 0 ? 0 : std::min(255, diff * 255 / full);
            SET_DATA_BYTE(o + y * wo, x, 255 - ink);
        }
    return out;
}

// ---- Measuring the text ----------------------------------------------------------

// The usual height of the letters: a high percentile of the heights of letter-like
// ink shapes (Latin letters are one shape, Chinese characters several, so the
// median would say too little for Chinese). Frames and rules are left out.
struct InkShape {
    int left, top, width, height;
    double density;  // inked share of its box
};

bool letter_like(const InkShape& shape) {
    return shape.height >= 4 && shape.height <= 400 && shape.width <= 3 * shape.height && shape.density >= 0.12;
}

int letter_height(const std::vector<InkShape>& shapes) {
    std::vector<int> heights;
    for (const auto& shape : shapes)
        if (letter_like(shape))
            heights.push_back(shape.height);
    if (heights.size() < 3)
        return 0;
    auto at = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() * 4 / 5);
    std::nth_element(heights.begin(), at, heights.end());
    return *at;
}

// Lines and frames are no text: the outline of a box, a rule under a heading or
// between rows, the edge of a panel. Tesseract reads them as strings of marks.
bool frame_or_rule(const InkShape& shape, int letters) {
    const int thin = std::min(shape.width, shape.height), length = std::max(shape.width, shape.height);
    if (length >= 3 * letters && thin <= std::max(2, letters / 4))
        return true;
    return (shape.width >= 3 * letters || shape.height >= 3 * letters) && shape.density < 0.12;
}

// A solid shape the size of a letter with no letter beside it is no text either: the
// knob of a switch, an avatar, an icon. (Bold letters are as solid, but stand in words.)
bool lone_blob(const std::vector<InkShape>& shapes, std::size_t index, int letters) {
    const InkShape& blob = shapes[index];
    if (std::min(blob.width, blob.height) * 10 < 6 * letters || blob.density < 0.7)
        return false;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const InkShape& other = shapes[i];
        if (i == index || other.top >= blob.top + blob.height || other.top + other.height <= blob.top)
            continue;
        const int gap = std::max(other.left - (blob.left + blob.width), blob.left - (other.left + other.width));
        if (gap < letters)
            return false;
    }
    return true;
}

// Grey levels below this are ink when shapes are measured.
constexpr int kInkLevel = 200;

// The shapes of the connected parts of a binary picture, with how much of its box each inks.
std::vector<InkShape> shapes_of(Boxa* boxes, Pixa* parts) {
    const int n = boxaGetCount(boxes);
    std::vector<InkShape> shapes;
    shapes.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        l_int32 x = 0, y = 0, bw = 0, bh = 0, count = 0;
        boxaGetBoxGeometry(boxes, i, &x, &y, &bw, &bh);
        Pix* part = pixaGetPix(parts, i, L_CLONE);
        pixCountPixels(part, &count, nullptr);
        pixDestroy(&part);
        shapes.push_back({x, y, bw, bh, static_cast<double>(count) / std::max(1, bw * bh)});
    }
    return shapes;
}

// Text far larger or bolder than Tesseract needs (a page rendered at print resolution,
// a photographed document, bold headings) is made smaller before the picture is
// prepared: the ground and contrast measures are made for screen-sized strokes, and
// strokes many pixels thick come out hollow. Letters and strokes are measured on the
// plain dark-on-light ink; a picture whose text is light comes out unmeasured and is
// read as it is.
double shrink_for_large_letters(const Pix* picture) {
    constexpr int kLargestLetterHeight = 32;
    constexpr double kShrunkLetterHeight = 24;
    constexpr double kThickestStroke = 4;
    constexpr double kShrunkStroke = 3.5;
    constexpr double kSmallestLetterHeight = 16;
    PixPtr grey = own(pixConvertTo8(const_cast<Pix*>(picture), 0));
    PixPtr ink = grey ? own(pixThresholdToBinary(grey.get(), 128)) : nullptr;
    if (!ink)
        return 1;
    Pixa* parts = nullptr;
    Boxa* boxes = pixConnComp(ink.get(), &parts, 8);
    if (!boxes)
        return 1;
    const std::vector<InkShape> shapes = shapes_of(boxes, parts);
    const int letters = letter_height(shapes);
    // The strokes' width from the letters' ink and outline: a stroke of width w and
    // length l has w * l pixels and an outline of 2 * l.
    long long inked = 0, outline = 0;
    for (std::size_t i = 0; letters > 0 && i < shapes.size(); ++i) {
        if (!letter_like(shapes[i]))
            continue;
        Pix* part = pixaGetPix(parts, static_cast<int>(i), L_CLONE);
        PixPtr inside = own(pixErodeBrick(nullptr, part, 3, 3));
        l_int32 all = 0, inner = 0;
        pixCountPixels(part, &all, nullptr);
        if (inside)
            pixCountPixels(inside.get(), &inner, nullptr);
        pixDestroy(&part);
        inked += all;
        outline += all - inner;
    }
    boxaDestroy(&boxes);
    pixaDestroy(&parts);
    if (letters == 0)
        return 1;
    double shrink = 1;
    if (letters > kLargestLetterHeight)
        shrink = kShrunkLetterHeight / letters;
    const double stroke = outline > 0 ? 2.0 * static_cast<double>(inked) / static_cast<double>(outline) : 0;
    if (stroke > kThickestStroke)
        shrink = std::min(shrink, kShrunkStroke / stroke);
    return std::clamp(shrink, std::min(1.0, kSmallestLetterHeight / letters), 1.0);
}

// Measures the letters of a dark-on-white picture and whitens its frames and rules.
int clean_and_measure(Pix* dark) {
    PixPtr ink = own(pixThresholdToBinary(dark, kInkLevel));
    if (!ink)
        return 0;
    Pixa* parts = nullptr;
    Boxa* boxes = pixConnComp(ink.get(), &parts, 8);
    if (!boxes)
        return 0;
    const int n = boxaGetCount(boxes);
    const std::vector<InkShape> shapes = shapes_of(boxes, parts);
    const int letters = letter_height(shapes);
    if (letters > 0) {
        PixPtr erase = own(pixCreate(pixGetWidth(dark), pixGetHeight(dark), 1));
        for (int i = 0; i < n; ++i) {
            if (!frame_or_rule(shapes[static_cast<std::size_t>(i)], letters) && !lone_blob(shapes, static_cast<std::size_t>(i), letters))
                continue;
            l_int32 x = 0, y = 0, bw = 0, bh = 0;
            boxaGetBoxGeometry(boxes, i, &x, &y, &bw, &bh);
            Pix* part = pixaGetPix(parts, i, L_CLONE);
            pixRasterop(erase.get(), x, y, bw, bh, PIX_SRC | PIX_DST, part, 0, 0);
            pixDestroy(&part);
        }
        pixSetMasked(dark, erase.get(), 255);
    }
    boxaDestroy(&boxes);
    pixaDestroy(&parts);
    return letters;
}

// ---- Reading -----------------------------------------------------------------------

std::string owned_text(char* text) {
    if (!text)
        return {};
    std::string out(trim_ascii_space(text));
    delete[] text;
    return join_cjk(out);
}

// Runs of letters and words along their lines: the ink widened by about a letter's
// height, which joins the letters and words of a line but not the columns of a page
// or the cells of a table.
std::vector<Rect> text_pieces(Pix* dark, int letters) {
    PixPtr ink = own(pixThresholdToBinary(dark, 160));
    const int across = std::max(3, letters) | 1, down = std::max(1, letters / 4) | 1;
    PixPtr joined = own(pixDilateBrick(nullptr, ink.get(), across, down));
    Boxa* boxes = joined ? pixConnCompBB(joined.get(), 8) : nullptr;
    std::vector<Rect> pieces;
    if (!boxes)
        return pieces;
    const int n = boxaGetCount(boxes);
    for (int i = 0; i < n; ++i) {
        l_int32 x = 0, y = 0, bw = 0, bh = 0;
        boxaGetBoxGeometry(boxes, i, &x, &y, &bw, &bh);
        Rect piece{x + across / 2, y + down / 2, x + bw - across / 2, y + bh - down / 2};
        if (piece.width() > 0 && piece.height() > 0)
            pieces.push_back(piece);
    }
    boxaDestroy(&boxes);
    return pieces;
}

// The lines of a table's columns, row by row: lines sharing most of their height
// form a row, read from left to right.
void order_by_rows(std::vector<ReadLine>& lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const ReadLine& a, const ReadLine& b) { return a.box.top < b.box.top; });
    std::vector<ReadLine> ordered;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = start + 1;
        const TextBox& first = lines[start].box;
        while (end < lines.size()) {
            const TextBox& next = lines[end].box;
            const int overlap = std::min(first.top + first.height, next.top + next.height) - next.top;
            if (overlap * 2 < std::min(first.height, next.height))
                break;
            ++end;
        }
        std::stable_sort(lines.begin() + static_cast<std::ptrdiff_t>(start), lines.begin() + static_cast<std::ptrdiff_t>(end),
                         [](const ReadLine& a, const ReadLine& b) { return a.box.left < b.box.left; });
        start = end;
    }
}

// Code points of UTF-8 text, with their byte ranges.
struct CodePoint {
    char32_t value;
    std::size_t begin, end;
};

std::vector<CodePoint> code_points(std::string_view text) {
    std::vector<CodePoint> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        char32_t value = length == 1 ? lead : lead & (0xff >> (length + 1));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        out.push_back({value, i, std::min(i + length, text.size())});
        i += length;
    }
    return out;
}

bool is_cjk_letter(char32_t c) {
    return (c >= 0x3040 && c <= 0x30ff) || (c >= 0x31f0 && c <= 0x31ff) || (c >= 0x3400 && c <= 0x4dbf) ||
           (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xff66 && c <= 0xff9f) ||
           (c >= 0x20000 && c <= 0x2ffff);
}

// CJK symbols and punctuation, full-width forms and the vertical and compatibility forms.
bool is_cjk_punctuation(char32_t c) {
    return (c >= 0x3000 && c <= 0x303f) || (c >= 0xff00 && c <= 0xff65) || (c >= 0xfe10 && c <= 0xfe1f) ||
           (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xffe0 && c <= 0xffef);
}

// Marks that close up to the CJK letter before them, and those that open onto the next.
bool closes_onto_letter(char32_t c) {
    return c == ',' || c == '.' || c == ';' || c == ':' || c == '!' || c == '?' || c == ')' || c == ']' ||
           c == '}' || c == '%' || c == 0x201d || c == 0x2019 || c == 0x2026 || c == 0x2014;
}

bool opens_onto_letter(char32_t c) { return c == '(' || c == '[' || c == '{' || c == 0x201c || c == 0x2018; }

}  // namespace

std::string join_cjk(std::string_view text) {
    const auto points = code_points(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& p = points[i];
        if (p.value == ' ' && i > 0 && i + 1 < points.size()) {
            // Blanks in a row count as one: look past them to the next mark.
            std::size_t next = i + 1;
            while (next < points.size() && points[next].value == ' ')
                ++next;
            const char32_t before = points[i - 1].value, after = next < points.size() ? points[next].value : U' ';
            const bool drop = (is_cjk_letter(before) && is_cjk_letter(after)) || is_cjk_punctuation(before) ||
                              is_cjk_punctuation(after) || (is_cjk_letter(before) && closes_onto_letter(after)) ||
                              (opens_onto_letter(before) && is_cjk_letter(after));
            if (drop) {
                i = next - 1;
                continue;
            }
        }
        out.append(text.substr(p.begin, p.end - p.begin));
    }
    return out;
}

void use_one_recognition_thread() {
    // Tesseract asks for its threads in each loop (num_threads clauses), which
    // overrides the thread count a program may set; only a limit on active parallel
    // levels stops them. That limit belongs to the calling thread (each thread of a
    // worker pool has its own), so it is set once on every thread that recognises.
    // The OpenMP runtime Tesseract brought in is found at run time, so that a
    // Tesseract built without OpenMP needs nothing.
    using SetLevels = void (*)(int);
    static const auto set_levels = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    thread_local const bool limited = [] {
        if (set_levels)
            set_levels(0);
        return true;
    }();
    (void)limited;
}

// Where a block's picture (cut from the picture, enlarged by `scale`, with a margin)
// puts a box, in the caller's picture.
struct TextReader::Placement {
    double scale = 1;
    int margin = 0;
    int left = 0, top = 0;  // of the block in the caller's picture
    int width = 0, height = 0;  // of the caller's picture

    TextBox box_of(int l, int t, int r, int b) const {
        auto back = [&](int v, int offset, int limit) {
            return std::clamp(offset + static_cast<int>(std::lround((v - margin) / scale)), 0, limit);
        };
        const int x0 = back(l, left, width), y0 = back(t, top, height), x1 = back(r, left, width), y1 = back(b, top, height);
        return TextBox{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
    }
};

TextReader::TextReader() : m_api(std::make_unique<tesseract::TessBaseAPI>()) {}

TextReader::~TextReader() {
    if (m_api)
        m_api->End();
}

Result<std::unique_ptr<TextReader>> TextReader::load(const std::string& languages, const std::string& tessdata) {
    std::unique_ptr<TextReader> reader(new TextReader());
    const char* datapath = tessdata.empty() ? nullptr : tessdata.c_str();
    if (reader->m_api->Init(datapath, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        return make_error("Tesseract could not load the languages " + languages +
                          " (is the language pack installed?)");
    // Tesseract's notes (such as the guessed resolution) would otherwise go to
    // standard error on every call.
    reader->m_api->SetVariable("debug_file", "/dev/null");
    // Light text is made dark before reading, so the second, inverted reading of
    // every unsure line only costs time.
    reader->m_api->SetVariable("tessedit_do_invert", "0");
    return reader;
}

TextReader::Prepared TextReader::prepare(const Pix* picture) {
    Prepared prepared;
    PixPtr colour = colour_of(picture);
    if (!colour)
        return prepared;
    PixPtr grey = grey_of(colour.get());
    PixPtr mask = ground_mask(grey.get());
    l_int32 ground = 0;
    if (mask)
        pixCountPixels(mask.get(), &ground, nullptr);
    // A picture with no even ground at all (a photograph, a tiny crop) is read as it is.
    if (!mask || ground == 0)
        prepared.dark = std::move(grey);
    else
        prepared.dark = dark_on_white(colour.get(), grey.get(), mask.get(), prepared.walls);
    return prepared;
}

PixPtr dark_text_on_white(const Pix* picture) { return TextReader::prepare(picture).dark; }

PixPtr shrunk_for_reading(const Pix* picture) {
    const double shrink = shrink_for_large_letters(picture);
    if (shrink >= 1)
        return own(pixClone(const_cast<Pix*>(picture)));
    return own(pixScale(const_cast<Pix*>(picture), static_cast<float>(shrink), static_cast<float>(shrink)));
}

Result<ReadPage> TextReader::read(const Pix* picture, const ReadOptions& options) {
    PixPtr smaller = options.prepared ? nullptr : shrunk_for_reading(picture);
    // An unchanged picture comes back as itself (a clone).
    if (!smaller || smaller.get() == picture)
        return read_as_is(picture, options);
    const double shrink = static_cast<double>(pixGetWidth(smaller.get())) / pixGetWidth(const_cast<Pix*>(picture));
    auto page = read_as_is(smaller.get(), options);
    if (!page)
        return page;
    // Boxes back in the caller's pixels.
    page->width = pixGetWidth(const_cast<Pix*>(picture));
    page->height = pixGetHeight(const_cast<Pix*>(picture));
    const auto back = [&](TextBox& box) {
        const auto at = [&](int v, int limit) { return std::clamp(static_cast<int>(std::lround(v / shrink)), 0, limit); };
        const int right = at(box.left + box.width, page->width), bottom = at(box.top + box.height, page->height);
        box.left = at(box.left, page->width);
        box.top = at(box.top, page->height);
        box.width = right - box.left;
        box.height = bottom - box.top;
    };
    for (auto& line : page->lines) {
        back(line.box);
        for (auto& word : line.words)
            back(word.box);
    }
    return page;
}

Result<ReadPage> TextReader::read_as_is(const Pix* picture, const ReadOptions& options) {
    ReadPage page;
    page.width = pixGetWidth(const_cast<Pix*>(picture));
    page.height = pixGetHeight(const_cast<Pix*>(picture));
    const int w = page.width, h = page.height;
    Prepared prepared;
    if (options.prepared)
        prepared.dark = own(pixCopy(nullptr, const_cast<Pix*>(picture)));
    else
        prepared = prepare(picture);
    PixPtr& dark = prepared.dark;
    if (!dark)
        return make_error("the picture could not be prepared for reading");
    const int letters = clean_and_measure(dark.get());

    // Small letters are enlarged: Tesseract reads letters best when they are about
    // this many pixels high.
    constexpr double kGoodLetterHeight = 24;
    constexpr double kMostScale = 2;
    double scale = 1;
    if (letters > 0 && letters * 1.05 < kGoodLetterHeight)
        scale = std::min(kMostScale, kGoodLetterHeight / letters);
    PixPtr scaled = scale > 1 ? own(pixScaleGrayLI(dark.get(), static_cast<float>(scale), static_cast<float>(scale)))
                              : own(pixClone(dark.get()));
    if (!scaled)
        return make_error("the picture could not be enlarged");

    // Columns, side bars and tables in reading order, each block read on its own.
    std::vector<BlockGroup> groups;
    if (options.one_block || letters == 0)
        groups.push_back({Rect{0, 0, w, h}});
    else
        groups = text_blocks(text_pieces(dark.get(), letters), letters, prepared.walls);
    // A crop cut close to its letters leaves the first and last of them on the edge,
    // where Tesseract loses them: each block gets a white margin of about a letter's height.
    const int pad = std::max(letters, 4);
    const int margin = std::clamp(static_cast<int>(std::max(letters, 12) * scale), 10, 60);
    for (const auto& group : groups) {
        ReadPage read;
        for (const auto& block : group) {
            Placement placement;
            placement.scale = scale;
            placement.margin = margin;
            placement.width = w;
            placement.height = h;
            placement.left = std::max(0, block.left - pad);
            placement.top = std::max(0, block.top - pad);
            const int right = std::min(w, block.right + pad), bottom = std::min(h, block.bottom + pad);
            Box* crop = boxCreate(static_cast<int>(placement.left * scale), static_cast<int>(placement.top * scale),
                                  static_cast<int>((right - placement.left) * scale),
                                  static_cast<int>((bottom - placement.top) * scale));
            PixPtr part = own(pixClipRectangle(scaled.get(), crop, nullptr));
            boxDestroy(&crop);
            if (!part)
                continue;
            PixPtr framed = own(pixAddBorder(part.get(), margin, 255));
            m_api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
            use_one_recognition_thread();
            m_api->SetImage(framed.get());
            const bool recognised = m_api->Recognize(nullptr) == 0;
            if (!recognised) {
                m_api->Clear();
                return make_error("text recognition failed");
            }
            read_lines(placement, options.with_words, read);
            m_api->Clear();
        }
        if (group.size() > 1)
            order_by_rows(read.lines);
        for (auto& line : read.lines)
            page.lines.push_back(std::move(line));
    }
    return page;
}

void TextReader::read_lines(const Placement& placement, bool with_words, ReadPage& page) {
    std::unique_ptr<tesseract::ResultIterator> it(m_api->GetIterator());
    if (!it || it->Empty(tesseract::RIL_TEXTLINE))
        return;
    bool first = true;
    do {
        ReadLine line;
        line.text = owned_text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (line.text.empty())
            continue;
        line.starts_paragraph = first || it->IsAtBeginningOf(tesseract::RIL_PARA);
        first = false;
        int left = 0, top = 0, right = 0, bottom = 0;
        it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
        line.box = placement.box_of(left, top, right, bottom);
        if (with_words) {
            do {
                std::string word = owned_text(it->GetUTF8Text(tesseract::RIL_WORD));
                if (!word.empty()) {
                    it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom);
                    line.words.push_back({std::move(word), placement.box_of(left, top, right, bottom)});
                }
            } while (!it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD) && it->Next(tesseract::RIL_WORD));
        }
        page.lines.push_back(std::move(line));
    } while (it->Next(tesseract::RIL_TEXTLINE));
}

}  // namespace lumecta::ocr
