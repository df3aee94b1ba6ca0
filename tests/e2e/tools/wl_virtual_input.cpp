// Test helper: gives a headless wlroots compositor a pointer and a keyboard, so
// that the compositor's own cursor commands (`swaymsg seat seat0 cursor ...`)
// reach clients and windows can take the keyboard focus. A headless seat has no
// input devices at all until a client creates virtual ones.
//
//   lumecta-wl-virtual-input
//
// Prints "ready" once both devices exist, then reads commands on standard input,
// one a line, and answers each with "done":
//   key CODE               presses and releases the key with that evdev code (1 = Escape)
//   move X Y WIDTH HEIGHT  moves the pointer to X, Y of a layout WIDTH x HEIGHT large
//   press / release        the left button
// and ends when standard input closes. The compositor's own cursor commands move
// the cursor without telling clients, so drags go through here.
//
// The two protocols (wlr virtual pointer, virtual keyboard) are described here by
// hand: they are small, and their XML is not packaged on these machines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace {

// ---- Interface descriptions -------------------------------------------------------

extern const wl_interface virtual_pointer_interface;
extern const wl_interface virtual_keyboard_interface;

const wl_interface* pointer_manager_types[] = {&wl_seat_interface, &virtual_pointer_interface};
const wl_message pointer_manager_requests[] = {
    {"create_virtual_pointer", "?on", pointer_manager_types},
    {"destroy", "", nullptr},
};
const wl_interface pointer_manager_interface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, pointer_manager_requests, 0, nullptr,
};

const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_message pointer_requests[] = {
    {"motion", "uff", no_types},
    {"motion_absolute", "uuuuu", no_types},
    {"button", "uuu", no_types},
    {"axis", "uuf", no_types},
    {"frame", "", no_types},
    {"axis_source", "u", no_types},
    {"axis_stop", "uu", no_types},
    {"axis_discrete", "uufi", no_types},
    {"destroy", "", no_types},
};
const wl_interface virtual_pointer_interface = {
    "zwlr_virtual_pointer_v1", 1, 9, pointer_requests, 0, nullptr,
};

const wl_interface* keyboard_manager_types[] = {&wl_seat_interface, &virtual_keyboard_interface};
const wl_message keyboard_manager_requests[] = {
    {"create_virtual_keyboard", "on", keyboard_manager_types},
};
const wl_interface keyboard_manager_interface = {
    "zwp_virtual_keyboard_manager_v1", 1, 1, keyboard_manager_requests, 0, nullptr,
};

const wl_message keyboard_requests[] = {
    {"keymap", "uhu", no_types},
    {"key", "uuu", no_types},
    {"modifiers", "uuuu", no_types},
    {"destroy", "", no_types},
};
const wl_interface virtual_keyboard_interface = {
    "zwp_virtual_keyboard_v1", 1, 4, keyboard_requests, 0, nullptr,
};

// ---- The globals --------------------------------------------------------------------

struct Globals {
    wl_seat* seat = nullptr;
    wl_proxy* pointer_manager = nullptr;
    wl_proxy* keyboard_manager = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat)
        globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, pointer_manager_interface.name) == 0)
        globals->pointer_manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &pointer_manager_interface, 1));
    else if (std::strcmp(interface, keyboard_manager_interface.name) == 0)
        globals->keyboard_manager =
            static_cast<wl_proxy*>(wl_registry_bind(registry, name, &keyboard_manager_interface, 1));
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registry_listener = {on_global, on_global_remove};

uint32_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// The default keymap as text in a memory file, as the keymap request takes it.
int keymap_file(uint32_t& size) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    int fd = -1;
    if (text) {
        size = static_cast<uint32_t>(std::strlen(text) + 1);
        fd = memfd_create("keymap", MFD_CLOEXEC);
        if (fd >= 0 && write(fd, text, size) != static_cast<ssize_t>(size)) {
            close(fd);
            fd = -1;
        }
    }
    std::free(text);
    if (keymap)
        xkb_keymap_unref(keymap);
    if (context)
        xkb_context_unref(context);
    return fd;
}

}  // namespace

int main() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot connect to the Wayland display\n");
        return 1;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &globals);
    wl_display_roundtrip(display);
    if (!globals.seat || !globals.pointer_manager || !globals.keyboard_manager) {
        std::fprintf(stderr, "the compositor offers no seat or no virtual input\n");
        return 1;
    }

    wl_proxy* pointer = wl_proxy_marshal_constructor(globals.pointer_manager, 0, &virtual_pointer_interface,
                                                     globals.seat, nullptr);
    wl_proxy* keyboard = wl_proxy_marshal_constructor(globals.keyboard_manager, 0, &virtual_keyboard_interface,
                                                      globals.seat, nullptr);
    uint32_t keymap_size = 0;
    int keymap = keymap_file(keymap_size);
    if (keymap < 0) {
        std::fprintf(stderr, "cannot make a keymap\n");
        return 1;
    }
    wl_proxy_marshal(keyboard, 0, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymap, keymap_size);
    close(keymap);
    // A motion makes the pointer known to the seat at once.
    wl_proxy_marshal(pointer, 0, now_ms(), wl_fixed_from_int(0), wl_fixed_from_int(0));
    wl_proxy_marshal(pointer, 4);
    wl_display_roundtrip(display);
    std::printf("ready\n");
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        constexpr unsigned kLeftButton = 0x110;
        unsigned code = 0;
        unsigned x = 0, y = 0, width = 0, height = 0;
        if (std::sscanf(line.c_str(), "key %u", &code) == 1) {
            wl_proxy_marshal(keyboard, 1, now_ms(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
            wl_proxy_marshal(keyboard, 1, now_ms(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
        } else if (std::sscanf(line.c_str(), "move %u %u %u %u", &x, &y, &width, &height) == 4) {
            wl_proxy_marshal(pointer, 1, now_ms(), x, y, width, height);
            wl_proxy_marshal(pointer, 4);
        } else if (line == "press" || line == "release") {
            wl_proxy_marshal(pointer, 2, now_ms(), kLeftButton,
                             line == "press" ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
            wl_proxy_marshal(pointer, 4);
        }
        wl_display_roundtrip(display);
        std::printf("done\n");
        std::fflush(stdout);
    }
    wl_display_disconnect(display);
    return 0;
}
