#include "utils/tray/tray_icons.h"

namespace lumecta::tray {

int frame_for_step(int step) {
    step %= kStepCount;
    if (step < 0)
        step += kStepCount;
    // Steps 0-17 show frames 0-17; step 18 repeats frame 17 (the eighteenth);
    // steps 19-29 show frames 18-28.
    return step <= 17 ? step : step - 1;
}

}  // namespace lumecta::tray
