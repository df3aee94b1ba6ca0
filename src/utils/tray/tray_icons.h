#pragma once

#include <cstddef>
#include <span>

namespace lumecta::tray {

// The processing animation: 29 frames played as a cycle of 30 steps, in which
// the eighteenth frame stands for two consecutive steps.
inline constexpr int kFrameCount = 29;
inline constexpr int kStepCount = 30;
inline constexpr int kStepMilliseconds = 50;

// The 0-based frame shown at 0-based `step` of the cycle (step taken modulo 30).
int frame_for_step(int step);

// The embedded artwork (drawn by tools/icons/draw_icons.py): the application icon
// as ICO (16, 32, 48 and 256 px) and as a 256 px PNG, and the processing frames as
// single-image 64 x 64 ICO files.
std::span<const unsigned char> app_icon_ico();
std::span<const unsigned char> app_icon_png();
// `frame` in 0 .. kFrameCount - 1; an empty span outside.
std::span<const unsigned char> processing_frame_ico(int frame);

}  // namespace lumecta::tray
