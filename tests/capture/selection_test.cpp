/*
 * Tests the screen-capture helpers against worked numbers. A drag selects an inclusive rectangle
 * that is clamped to the monitors' bounds, and the size label is placed around it. Pictures
 * round-trip through the PNG writer, each output's part is found in a whole-layout picture, and
 * upright pixels are located in a transformed buffer.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "png_writer.h"
#include "selection.h"

namespace lumecta::screencapture {
namespace {

// A single 1280 x 720 area used as the monitors' bounds for the drag tests.
const Rect kScreen{0, 0, 1280, 720};

TEST(Selection, a_drag_selects_both_end_pixels_whichever_way_it_goes) {
    struct Case {
        int from_x, from_y, to_x, to_y;
        Rect selected;
    };
    // Both end pixels count: from x 10 to 19 gives width 19 - 10 + 1 = 10, and from y 10 to 14
    // gives height 5. The last case reaches 1279, 719 for width 1180 and height 20.
    const Case cases[] = {
        {10, 10, 19, 14, {10, 10, 10, 5}},
        {19, 14, 10, 10, {10, 10, 10, 5}},
        {700, 300, 600, 200, {600, 200, 101, 101}},
        {100, 700, 1279, 719, {100, 700, 1180, 20}},
    };
    for (const auto& c : cases) {
        Selection selection(kScreen);
        selection.press(c.from_x, c.from_y);
        // The drag only starts after a move, so the midpoint move is what makes dragging() true
        // before the release.
        selection.move((c.from_x + c.to_x) / 2, (c.from_y + c.to_y) / 2);
        EXPECT_TRUE(selection.dragging());
        auto selected = selection.release(c.to_x, c.to_y);
        ASSERT_TRUE(selected) << c.from_x << "," << c.from_y;
        EXPECT_EQ(*selected, c.selected);
        EXPECT_FALSE(selection.dragging());
    }
}

// A press alone selects an empty rect, and releasing within a few pixels selects nothing. A
// release with no press before it also returns nothing. The final drag from 50, 50 to 149, 99
// shows that the earlier misses left no state behind: it gives 100 x 50.
TEST(Selection, a_click_or_a_tiny_wobble_selects_nothing_and_the_next_drag_still_works) {
    Selection selection(kScreen);
    selection.press(50, 50);
    EXPECT_EQ(selection.current(), Rect{});
    EXPECT_FALSE(selection.release(50, 50));
    selection.press(50, 50);
    selection.move(52, 53);
    EXPECT_FALSE(selection.release(53, 52));
    EXPECT_FALSE(selection.release(300, 300)) << "a release without a press";
    selection.press(50, 50);
    EXPECT_EQ(selection.release(149, 99), (Rect{50, 50, 100, 50}));
}

// Moving to 900, 900 clamps to the area's right and bottom edges, 600 and 400, giving 600 - 120 =
// 480 by 400 - 10 = 390. A rect wholly left of the area is empty.
TEST(Selection, stays_inside_the_area_the_monitors_cover) {
    Selection selection({100, 0, 500, 400});
    selection.press(120, 10);
    selection.move(900, 900);
    EXPECT_EQ(selection.current(), (Rect{120, 10, 480, 390}));
    EXPECT_EQ(rect_between(0, 0, 50, 50, {100, 0, 500, 400}), Rect{});
}

// The union of the two monitors spans x 0..1280 and y 0..720, since the second ends at 580. No
// monitors give an empty rect, and the label uses the multiplication sign.
TEST(Geometry, bounds_of_monitors_and_the_size_label) {
    EXPECT_EQ(bounds_of({{0, 0, 640, 720}, {640, 100, 640, 480}}), (Rect{0, 0, 1280, 720}));
    EXPECT_EQ(bounds_of({}), Rect{});
    EXPECT_EQ(size_label({0, 0, 640, 480}), "640 \u00d7 480");
}

TEST(Geometry, the_label_goes_above_then_below_then_inside_and_stays_on_the_monitor) {
    const Rect monitor{0, 0, 1280, 720};
    struct Case {
        Rect selection;
        Rect label;
    };
    // With an 80 x 22 label and a gap of 6: above is at 100 - 22 - 6 = 72; below is at 10 + 100 +
    // 6 = 116; inside is at 0 + 6 = 6; the last is pushed left to 1280 - 80 = 1200.
    const Case cases[] = {
        {{100, 100, 200, 100}, {100, 72, 80, 22}},     // above
        {{100, 10, 200, 100}, {100, 116, 80, 22}},     // no room above: below
        {{100, 0, 200, 720}, {100, 6, 80, 22}},        // neither: inside
        {{1250, 300, 30, 30}, {1200, 272, 80, 22}},    // pushed left onto the monitor
    };
    for (const auto& c : cases)
        EXPECT_EQ(label_place(c.selection, 80, 22, 6, monitor), c.label)
            << c.selection.x << "," << c.selection.y << " " << c.selection.width << "x" << c.selection.height;
}

TEST(PngWriter, writes_an_rgb_picture_that_reads_back_pixel_for_pixel) {
    Picture picture;
    picture.width = 7;
    picture.height = 3;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.pixels.push_back(static_cast<std::uint32_t>((x * 30) << 16 | (y * 80) << 8 | (x + y) * 10));
    auto png = encode_png(picture);
    ASSERT_TRUE(png);
    // The output must start with the eight-byte PNG signature.
    ASSERT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png->data(), png->size()));
    EXPECT_EQ(image.width, 7u);
    EXPECT_EQ(image.height, 3u);
    EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, 0u) << "screen pictures carry no alpha channel";
    image.format = PNG_FORMAT_RGB;
    // Asking for RGB with a row stride of 0 gives tightly packed rows of 3 bytes per pixel, so
    // pixel i starts at byte i * 3.
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        std::uint32_t p = picture.pixels[i];
        EXPECT_EQ(rgb[i * 3], (p >> 16) & 255) << i;
        EXPECT_EQ(rgb[i * 3 + 1], (p >> 8) & 255) << i;
        EXPECT_EQ(rgb[i * 3 + 2], p & 255) << i;
    }
    EXPECT_FALSE(encode_png(Picture{})) << "an empty picture is refused";
}

TEST(PicturePart, brings_each_output_of_a_mixed_scale_layout_out_of_the_portal_picture) {
    // 1920x1080 at scale 1 beside 2560x1440 at scale 2 (1280x720 logical): the portal
    // delivers the whole layout at the highest scale, 6400 x 2160.
    const Rect layout{0, 0, 3200, 1080};
    const Output left{{0, 0, 1920, 1080}, 1};
    const Output right{{1920, 0, 1280, 720}, 2};
    // The picture is 6400 / 3200 = 2 pixels per logical unit across. The left output becomes 1920
    // * 2 by 1080 * 2, and the right one starts at 1920 * 2 = 3840.
    EXPECT_EQ(picture_part(left, layout, 6400, 2160), (Rect{0, 0, 3840, 2160}));
    EXPECT_EQ(picture_part(right, layout, 6400, 2160), (Rect{3840, 0, 2560, 1440}));
    // Physical size is logical size times scale: 1920 * 1 and 720 * 2.
    EXPECT_EQ(left.physical_width(), 1920);
    EXPECT_EQ(right.physical_height(), 1440);
    // A desktop that delivers the layout at scale 1 gives the same places, halved.
    EXPECT_EQ(picture_part(right, layout, 3200, 1080), (Rect{1920, 0, 1280, 720}));
    // A layout whose origin is not 0,0 (an output left of the primary one).
    const Rect shifted{-1920, 0, 3840, 1080};
    // Positions are taken relative to the layout's origin, so x -1920 minus -1920 lands at 0.
    EXPECT_EQ(picture_part({{-1920, 0, 1920, 1080}, 1}, shifted, 3840, 1080), (Rect{0, 0, 1920, 1080}));
    // A picture smaller than the layout says keeps the part inside the picture.
    EXPECT_EQ(picture_part(right, layout, 3000, 1080), (Rect{1800, 0, 1200, 720}));
    // An empty layout yields an empty part rather than dividing by its zero size.
    EXPECT_TRUE(picture_part(left, Rect{}, 6400, 2160).empty());
}

TEST(BufferPixel, each_output_transform_finds_the_upright_corners_in_the_copied_buffer) {
    // A buffer of 4 x 2 pixels as the compositor copied it; the upright picture's top
    // left corner and top right corner are looked up in it.
    struct Case {
        int transform;
        Point size;
        Point top_left;
        Point top_right;
    };
    const Case cases[] = {
        {0, {4, 2}, {0, 0}, {3, 0}},  // normal
        {1, {2, 4}, {0, 1}, {0, 0}},  // 90: the upright top edge became the buffer's left edge
        {2, {4, 2}, {3, 1}, {0, 1}},  // 180
        {3, {2, 4}, {3, 0}, {3, 1}},  // 270
        {4, {4, 2}, {3, 0}, {0, 0}},  // flipped
        {5, {2, 4}, {0, 0}, {0, 1}},  // flipped and 90
        {6, {4, 2}, {0, 1}, {3, 1}},  // flipped and 180
        {7, {2, 4}, {3, 1}, {3, 0}},  // flipped and 270
    };
    for (const auto& c : cases) {
        // Odd transforms swap the buffer's sides, so the 4 x 2 buffer is 2 x 4 upright.
        Point size = upright_size(c.transform, 4, 2);
        EXPECT_EQ(size.x, c.size.x) << c.transform;
        EXPECT_EQ(size.y, c.size.y) << c.transform;
        Point top_left = buffer_pixel(c.transform, 4, 2, 0, 0);
        // size.x - 1 is the upright picture's last column, which depends on whether the sides were
        // swapped.
        Point top_right = buffer_pixel(c.transform, 4, 2, size.x - 1, 0);
        EXPECT_EQ(top_left.x, c.top_left.x) << c.transform;
        EXPECT_EQ(top_left.y, c.top_left.y) << c.transform;
        EXPECT_EQ(top_right.x, c.top_right.x) << c.transform;
        EXPECT_EQ(top_right.y, c.top_right.y) << c.transform;
        // Every upright pixel lands inside the buffer.
        Point far = buffer_pixel(c.transform, 4, 2, size.x - 1, size.y - 1);
        EXPECT_TRUE(far.x >= 0 && far.x < 4 && far.y >= 0 && far.y < 2) << c.transform;
    }
}

}  // namespace
}  // namespace lumecta::screencapture
