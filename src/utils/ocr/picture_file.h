#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

struct Pix;

namespace lumecta::ocr {

// Pictures larger than this are refused before they are decoded: a 30 000 x 30 000
// picture would need 3.6 GB as pixels alone. 50 million pixels hold every screen
// layout and scan a user is likely to recognise.
inline constexpr long long kMaxPixels = 50'000'000;
inline constexpr int kMaxSide = 32767;

// What a picture file says of itself before any pixel is decoded.
struct PictureLayout {
    int width = 0, height = 0;  // of the first frame, the one that is recognised
    int frames = 1;
    long long all_pixels = 0;   // every frame's pixels together
    // For a file holding several frames whose decoder would decode them all (GIF)
    // or none (animated WebP): a file of the first frame alone. Empty otherwise.
    std::string first_frame;
};

// Reads the sizes and the frame count of a GIF, PNG (with its APNG frames), TIFF
// (every page) or WebP (every animation frame) from the file's own structure,
// without decoding. Other formats answer nothing here (nullopt-like: frames 0).
// Fails on a file of these formats whose structure is broken.
Result<PictureLayout> read_layout(std::string_view bytes);

struct PixDeleter {
    void operator()(Pix* pix) const;
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Decodes the first frame of a picture file, after refusing, from the file's
// structure alone, a picture whose frames together hold more than `max_pixels`
// or whose side exceeds kMaxSide. Each refusal is one readable error text.
Result<PixPtr> decode_picture(std::string_view bytes, long long max_pixels = kMaxPixels);

}  // namespace lumecta::ocr
