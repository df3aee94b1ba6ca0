#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/plugins/dialog/dialog_args.h"

namespace lumecta::shell {

using plugins::dialog::FileFilter;

// The native dialogs that native code (not a view) opens. Each one belongs to a
// window given by label and never blocks the caller: the answer arrives later.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Main thread. An error box with `title`, `text` and a single OK button,
    // owned by the window `owner`. Returns at once; nobody waits for the box.
    virtual void show_error(const std::string& owner, const std::string& title, const std::string& text) = 0;

    // Main thread. An open dialog for a single file, owned by `owner`. `done`
    // gets the chosen path, or nothing when the user cancels; it is called on the
    // main thread, exactly once.
    virtual void open_file(const std::string& owner, const std::vector<FileFilter>& filters,
                           std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace lumecta::shell
