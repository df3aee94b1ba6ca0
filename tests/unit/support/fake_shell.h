/*
 * A Shell without a display that records each window operation as "label:op" strings in log, in
 * call order. The shell owns its FakeWindows through unique_ptr. Each window keeps a reference
 * back to the shell, which it uses to log and to remove itself on destroy. build_window logs
 * before it can fail, so refused builds still show in log. post runs tasks inline, emit stores
 * events, and quit stores the exit code.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace lumecta::fakes {

// A window shell without a display: records every window operation in order, so
// tests can check what the native logic asked of the windows.
class FakeShell final : public shell::Shell {
public:
    class FakeWindow final : public shell::Window {
    public:
        // config is declared before visible, so it is already moved in when visible reads
        // config.visible.
        FakeWindow(FakeShell& owner, shell::WindowConfig window_config)
            : config(std::move(window_config)), visible(config.visible), m_owner(owner) {}
        const std::string& label() const override { return config.label; }
        // Each operation logs first and then changes the flag, joined by the comma operator.
        // set_title and set_always_on_top change config without logging.
        void show() override { record("show"), visible = true; }
        void hide() override { record("hide"), visible = false; }
        void unminimize() override { record("unminimize"), minimized = false; }
        void minimize() override { record("minimize"), minimized = true; }
        void focus() override { record("focus"); }
        void set_title(const std::string& title) override { config.title = title; }
        std::string title() const override { return config.title; }
        void set_always_on_top(bool on_top) override { config.always_on_top = on_top; }
        bool is_visible() const override { return visible; }
        bool is_minimized() const override { return minimized; }
        // A window with no x or y set reports 0 for it.
        plugins::WindowGeometry geometry() const override {
            return {config.width, config.height, config.x.value_or(0), config.y.value_or(0), config.maximized,
                    config.decorated, config.fullscreen, visible};
        }
        // The owner erases this window's unique_ptr, so the window is destroyed inside this call
        // and none of its members may be used once remove starts erasing.
        void destroy() override { m_owner.remove(config.label); }

        shell::WindowConfig config;
        bool visible = false;
        bool minimized = false;

    private:
        void record(const char* op) { m_owner.log.push_back(config.label + ":" + op); }
        FakeShell& m_owner;
    };

    shell::Window* find_window(const std::string& label) override {
        for (auto& window : windows)
            if (window->label() == label)
                return window.get();
        return nullptr;
    }

    // The build is logged before the fail_label check. The returned pointer is owned by windows
    // and stays valid until that window is removed.
    Result<shell::Window*> build_window(const shell::WindowConfig& config) override {
        log.push_back(config.label + ":build");
        if (config.label == fail_label)
            return make_error("refused");
        windows.push_back(std::make_unique<FakeWindow>(*this, config));
        return static_cast<shell::Window*>(windows.back().get());
    }

    std::vector<std::string> labels() const override {
        std::vector<std::string> out;
        for (const auto& window : windows)
            out.push_back(window->label());
        return out;
    }

    // Posted tasks run at once: the fake has no second thread to wait for.
    void post(std::function<void()> task) override { task(); }

    void emit(const std::string& event, const shell::Json& payload, std::optional<std::string> target) override {
        events.push_back({event, payload, target});
    }

    void quit(int code) override { exit_code = code; }

    // The static_cast holds because windows stores only FakeWindow. The result is null when no
    // window has the label.
    FakeWindow* window(const std::string& label) { return static_cast<FakeWindow*>(find_window(label)); }

    // The label is taken by value because a caller's string may be the destroyed window's own
    // config.label. The copy outlives the erase and is logged after it.
    void remove(std::string label) {
        std::erase_if(windows, [&](const auto& window) { return window->label() == label; });
        log.push_back(label + ":destroy");
    }

    struct Event {
        std::string name;
        shell::Json payload;
        std::optional<std::string> target;
    };

    std::vector<std::unique_ptr<FakeWindow>> windows;
    std::vector<std::string> log;
    std::vector<Event> events;
    std::string fail_label;
    // Stays -1 until quit is called.
    int exit_code = -1;
};

}  // namespace lumecta::fakes
