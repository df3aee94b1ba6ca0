#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "utils/ocr/page_layout.h"
#include "utils/ocr/picture_file.h"

namespace tesseract {
class TessBaseAPI;
}

// Reading text from screen pictures with Tesseract: the picture is first made into
// dark text on a white ground region by region (light text on coloured or dark
// grounds included), enlarged when its text is small, given a white margin, and read
// with the page segmentation that suits its size. Shared by the app's on-device
// recognition and the provider stand-ins.
namespace lumecta::ocr {

struct TextBox {
    int left = 0, top = 0, width = 0, height = 0;
};

struct ReadWord {
    std::string text;
    TextBox box;
};

struct ReadLine {
    std::string text;
    TextBox box;
    std::vector<ReadWord> words;  // filled when asked for
    bool starts_paragraph = false;
};

// Lines in reading order (columns and side bars kept apart), boxes in the
// picture's own pixels.
struct ReadPage {
    int width = 0, height = 0;
    std::vector<ReadLine> lines;
};

struct ReadOptions {
    // Fill each line's words.
    bool with_words = false;
    // Read the picture as one block of text (a table cell), whatever its size.
    bool one_block = false;
    // The picture is already dark text on white (from dark_text_on_white).
    bool prepared = false;
};

// The picture as 8-bit grey with every text dark on a white ground: each pixel as
// dark as it differs from the ground around it, so white on blue, grey on black and
// black on white all come out black on white, and gradients flatten out.
PixPtr dark_text_on_white(const Pix* picture);

// The picture made smaller when its letters are far larger or bolder than reading needs
// (see TextReader::read, which does this itself); otherwise the picture itself.
PixPtr shrunk_for_reading(const Pix* picture);

// One loaded Tesseract engine. Reads one picture at a time: callers serialise.
class TextReader {
public:
    // `languages`: Tesseract's "+"-joined language names; `tessdata`: the folder of
    // the traineddata files, empty for Tesseract's own.
    static Result<std::unique_ptr<TextReader>> load(const std::string& languages, const std::string& tessdata = {});
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    Result<ReadPage> read(const Pix* picture, const ReadOptions& options = {});

    struct Placement;
    // A picture made ready for reading: dark text on white, and where grounds of
    // different colours meet along upright lines (the edges of panes).
    struct Prepared {
        PixPtr dark;
        std::vector<Rect> walls;
    };
    static Prepared prepare(const Pix* picture);

private:
    TextReader();
    // Reads the picture at its own size (read() first shrinks pictures of very large letters).
    Result<ReadPage> read_as_is(const Pix* picture, const ReadOptions& options);
    // Appends the lines Tesseract read in one block, placed in the caller's picture.
    void read_lines(const Placement& placement, bool with_words, ReadPage& page);

    std::unique_ptr<tesseract::TessBaseAPI> m_api;
};

// Tesseract separates CJK characters and punctuation with blanks; text in those
// scripts has none. Removes a blank between two CJK letters, beside CJK or
// full-width punctuation, and between a CJK letter and the ASCII punctuation that
// follows it. Blanks between CJK and Latin words stay.
std::string join_cjk(std::string_view text);

// Keeps the recognition of the calling thread on that thread: Tesseract's OpenMP
// loops are too small to gain from a second thread, which only spins and steals
// the time of the first, whatever the environment asks for.
void use_one_recognition_thread();

}  // namespace lumecta::ocr
