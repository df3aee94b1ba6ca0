#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace lumecta::plugins::dialog {

// The arguments of the `plugin:dialog|<op>` operations, read and checked before any
// dialog is built, so that a malformed request never shows a window.

enum class MessageKind { Info, Warning, Error };

// `message {message, title?, kind?}`. A missing title stays the empty text.
struct MessageArgs {
    std::string message;
    std::string title;
    MessageKind kind = MessageKind::Info;
};

// `ask` and `confirm {message, title?, okLabel?, cancelLabel?}`. The labels default
// to Yes/No for `ask` and OK/Cancel for `confirm`.
struct AskArgs {
    std::string message;
    std::string title;
    std::string ok_label;
    std::string cancel_label;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the leading dot; "*" matches every file
};

// `open {title?, multiple?, directory?, filters?, defaultPath?}`.
struct OpenArgs {
    std::string title;
    bool multiple = false;
    bool directory = false;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;
};

// `save {title?, defaultPath?, filters?}`.
struct SaveArgs {
    std::string title;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;
};

Result<MessageArgs> read_message_args(const nlohmann::json& args);
Result<AskArgs> read_ask_args(const nlohmann::json& args, bool confirm);
Result<OpenArgs> read_open_args(const nlohmann::json& args);
Result<SaveArgs> read_save_args(const nlohmann::json& args);

// The glob that matches file names ending in `.extension` in any letter case, as
// file filters do on Windows ("png" gives "*.[pP][nN][gG]"); "*" gives "*". An
// extension holding a path separator, a glob character or a control character is
// refused.
Result<std::string> extension_pattern(const std::string& extension);

// Where a dialog opens for `defaultPath`: a folder to show and a file name to
// propose or select. A path naming a folder (`is_directory`, or a trailing
// slash) gives only the folder; a bare name gives only the name.
struct DefaultPath {
    std::string folder;
    std::string name;
};
DefaultPath split_default_path(const std::string& path, bool is_directory);

}  // namespace lumecta::plugins::dialog
