// Copying outputs through the wlroots screen-copy protocol: the compositor writes
// each output's current frame into a shared-memory buffer of ours. This skips the
// desktop's Screenshot portal, which encodes the whole layout as a PNG file that
// would then be decoded and cut up again here.
#include "screencopy.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>

#include <wayland-client.h>

#include "selection.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace lumecta::screencapture {
namespace {

using namespace std::chrono_literals;

// A compositor answers a copy with its next frame; one that does not answer within
// this time is treated as failing, and the caller falls back to the portal.
constexpr auto kCopyPatience = 5s;

// An output as bound here, only to learn its transform: the toolkit's objects for
// the same outputs already have their own listeners.
struct BoundOutput {
    wl_output* output = nullptr;
    int transform = WL_OUTPUT_TRANSFORM_NORMAL;
};

struct OutputState {
    wl_output* output = nullptr;
    int transform = WL_OUTPUT_TRANSFORM_NORMAL;

    zwlr_screencopy_frame_v1* frame = nullptr;
    std::uint32_t format = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    bool shm_offered = false;
    bool y_invert = false;
    wl_buffer* buffer = nullptr;
    void* data = nullptr;
    std::size_t size = 0;
    bool done = false;
    std::string error;
};

struct Globals {
    wl_shm* shm = nullptr;
    zwlr_screencopy_manager_v1* manager = nullptr;
    std::uint32_t manager_version = 0;
    std::vector<std::unique_ptr<BoundOutput>> outputs;
};

bool known_format(std::uint32_t format) {
    return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888 ||
           format == WL_SHM_FORMAT_XBGR8888 || format == WL_SHM_FORMAT_ABGR8888;
}

void on_geometry(void* data, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
                 int32_t transform) {
    static_cast<BoundOutput*>(data)->transform = transform;
}
void on_mode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void on_output_done(void*, wl_output*) {}
void on_scale(void*, wl_output*, int32_t) {}
void on_name(void*, wl_output*, const char*) {}
// Bound at version 2, the name and description are never sent.
const wl_output_listener kOutputListener = {on_geometry, on_mode, on_output_done, on_scale, on_name, on_name};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* globals = static_cast<Globals*>(data);
    std::string_view which = interface;
    if (which == wl_shm_interface.name) {
        globals->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (which == zwlr_screencopy_manager_v1_interface.name) {
        globals->manager_version = std::min<uint32_t>(version, 3);
        globals->manager = static_cast<zwlr_screencopy_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, globals->manager_version));
    } else if (which == wl_output_interface.name) {
        auto state = std::make_unique<BoundOutput>();
        state->output =
            static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min<uint32_t>(version, 2)));
        wl_output_add_listener(state->output, &kOutputListener, state.get());
        globals->outputs.push_back(std::move(state));
    }
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

// Makes the shared-memory buffer the frame asked for and starts the copy.
void start_copy(OutputState* state, wl_shm* shm) {
    if (!state->shm_offered || !known_format(state->format)) {
        state->error = "the compositor offers no shared-memory buffer in a known pixel format";
        state->done = true;
        return;
    }
    state->size = static_cast<std::size_t>(state->stride) * state->height;
    int fd = memfd_create("lumecta-screencopy", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(state->size)) != 0) {
        if (fd >= 0)
            close(fd);
        state->error = "cannot make a shared-memory buffer";
        state->done = true;
        return;
    }
    void* data = mmap(nullptr, state->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        close(fd);
        state->error = "cannot map a shared-memory buffer";
        state->done = true;
        return;
    }
    state->data = data;
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(state->size));
    state->buffer = wl_shm_pool_create_buffer(pool, 0, state->width, state->height, state->stride, state->format);
    wl_shm_pool_destroy(pool);
    close(fd);
    zwlr_screencopy_frame_v1_copy(state->frame, state->buffer);
}

struct FrameContext {
    OutputState* state;
    wl_shm* shm;
    std::uint32_t version;
};

void on_buffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
               uint32_t stride) {
    auto* context = static_cast<FrameContext*>(data);
    OutputState* state = context->state;
    state->shm_offered = true;
    state->format = format;
    state->width = static_cast<int>(width);
    state->height = static_cast<int>(height);
    state->stride = static_cast<int>(stride);
    // Before version 3 the one buffer description is all there is.
    if (context->version < 3)
        start_copy(state, context->shm);
}
void on_flags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
    static_cast<FrameContext*>(data)->state->y_invert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
}
void on_ready(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
    static_cast<FrameContext*>(data)->state->done = true;
}
void on_failed(void* data, zwlr_screencopy_frame_v1*) {
    auto* state = static_cast<FrameContext*>(data)->state;
    state->error = "the compositor could not copy an output";
    state->done = true;
}
void on_damage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void on_dmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
void on_buffer_done(void* data, zwlr_screencopy_frame_v1*) {
    auto* context = static_cast<FrameContext*>(data);
    start_copy(context->state, context->shm);
}
const zwlr_screencopy_frame_v1_listener kFrameListener = {on_buffer, on_flags,  on_ready,      on_failed,
                                                          on_damage, on_dmabuf, on_buffer_done};

// Dispatches the private queue until `finished` holds, the connection fails or the
// patience runs out.
template <typename Finished>
bool dispatch_until(wl_display* display, wl_event_queue* queue, Finished finished) {
    auto deadline = std::chrono::steady_clock::now() + kCopyPatience;
    while (!finished()) {
        if (wl_display_dispatch_queue_pending(display, queue) < 0)
            return false;
        if (finished())
            break;
        while (wl_display_prepare_read_queue(display, queue) != 0)
            if (wl_display_dispatch_queue_pending(display, queue) < 0)
                return false;
        wl_display_flush(display);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            wl_display_cancel_read(display);
            return false;
        }
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            wl_display_cancel_read(display);
            continue;
        }
        if (wl_display_read_events(display) < 0)
            return false;
    }
    return true;
}

// The copied buffer as an upright RGB24 picture of the output's physical pixels.
cairo_surface_t* upright_picture(const OutputState& state) {
    Point size = upright_size(state.transform, state.width, state.height);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.x, size.y);
    auto* target = cairo_image_surface_get_data(out);
    int target_stride = cairo_image_surface_get_stride(out);
    const auto* source = static_cast<const unsigned char*>(state.data);
    bool swap = state.format == WL_SHM_FORMAT_XBGR8888 || state.format == WL_SHM_FORMAT_ABGR8888;
    auto pixel_at = [&](int x, int y) {
        if (state.y_invert)
            y = state.height - 1 - y;
        std::uint32_t value;
        std::memcpy(&value, source + static_cast<std::size_t>(y) * state.stride + static_cast<std::size_t>(x) * 4, 4);
        if (swap)
            value = (value & 0xff00ff00u) | ((value & 0xff) << 16) | ((value >> 16) & 0xff);
        return value & 0xffffff;
    };
    bool plain = state.transform == WL_OUTPUT_TRANSFORM_NORMAL;
    if (plain && !swap) {
        // The common case: the buffer's rows are the picture's rows (RGB24 ignores the top byte).
        for (int y = 0; y < size.y; ++y) {
            int from = state.y_invert ? state.height - 1 - y : y;
            std::memcpy(target + static_cast<std::size_t>(y) * target_stride,
                        source + static_cast<std::size_t>(from) * state.stride, static_cast<std::size_t>(size.x) * 4);
        }
        cairo_surface_mark_dirty(out);
        return out;
    }
    for (int y = 0; y < size.y; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(target + static_cast<std::size_t>(y) * target_stride);
        for (int x = 0; x < size.x; ++x) {
            Point at = plain ? Point{x, y} : buffer_pixel(state.transform, state.width, state.height, x, y);
            row[x] = pixel_at(at.x, at.y);
        }
    }
    cairo_surface_mark_dirty(out);
    return out;
}

}  // namespace

ScreencopyShot copy_outputs(wl_display* display, const std::vector<wl_output*>& outputs) {
    ScreencopyShot shot;
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    Globals globals;
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    // The first round trip lists the globals, the second one the outputs' transforms.
    wl_display_roundtrip_queue(display, queue);
    std::vector<std::unique_ptr<OutputState>> states;
    std::vector<FrameContext> contexts;
    if (globals.manager && globals.shm && !outputs.empty()) {
        shot.offered = true;
        wl_display_roundtrip_queue(display, queue);
        contexts.reserve(outputs.size());
        // All outputs are asked at once, so that their copies overlap.
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            auto state = std::make_unique<OutputState>();
            state->output = outputs[i];
            // The toolkit lists its monitors in the order the compositor announced
            // them, which is the order they were bound in here.
            if (globals.outputs.size() == outputs.size())
                state->transform = globals.outputs[i]->transform;
            state->frame = zwlr_screencopy_manager_v1_capture_output(globals.manager, 0, state->output);
            contexts.push_back({state.get(), globals.shm, globals.manager_version});
            zwlr_screencopy_frame_v1_add_listener(state->frame, &kFrameListener, &contexts.back());
            states.push_back(std::move(state));
        }
        bool answered = dispatch_until(display, queue, [&] {
            return std::all_of(states.begin(), states.end(), [](auto& s) { return s->done; });
        });
        for (auto& state : states)
            if (shot.error.empty() && !state->error.empty())
                shot.error = state->error;
        if (!answered && shot.error.empty())
            shot.error = "the compositor did not copy the outputs in time";
        if (shot.error.empty())
            for (auto& state : states)
                shot.pictures.push_back(upright_picture(*state));
    }
    for (auto& state : states) {
        if (state->frame)
            zwlr_screencopy_frame_v1_destroy(state->frame);
        if (state->buffer)
            wl_buffer_destroy(state->buffer);
        if (state->data)
            munmap(state->data, state->size);
    }
    for (auto& bound : globals.outputs)
        wl_output_destroy(bound->output);
    if (globals.manager)
        zwlr_screencopy_manager_v1_destroy(globals.manager);
    if (globals.shm)
        wl_shm_destroy(globals.shm);
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapper);
    // Anything the compositor still sends for the destroyed objects is dropped with the queue.
    wl_display_roundtrip_queue(display, queue);
    wl_event_queue_destroy(queue);
    return shot;
}

}  // namespace lumecta::screencapture
