/*
 * Reads the JSON arguments of the dialog operations into typed structs and fails on the first
 * argument of the wrong type, with a message that names it. Small readers treat absent and null
 * members alike and supply defaults. The filter list is checked extension by extension through
 * extension_pattern. split_default_path turns a default path into a folder to show and a file name
 * to propose.
 */
#include "shell/plugins/dialog/dialog_args.h"

#include <cctype>

namespace lumecta::plugins::dialog {
namespace {

using nlohmann::json;

// A member that is absent or null counts as not given.
const json* member(const json& args, const char* key) {
    // A missing key and an explicit null both give nullptr, so every reader below falls back to
    // its default for either.
    auto it = args.find(key);
    if (it == args.end() || it->is_null())
        return nullptr;
    return &*it;
}

Result<std::string> required_string(const json& args, const char* key) {
    const json* value = member(args, key);
    if (!value || !value->is_string())
        return make_error(std::string("missing string argument `") + key + "`");
    return value->get<std::string>();
}

// A present value of another type is an error, not the fallback: {"title": 5} fails while
// {"title": null} gives the fallback.
Result<std::string> optional_string(const json& args, const char* key, std::string fallback) {
    const json* value = member(args, key);
    if (!value)
        return fallback;
    if (!value->is_string())
        return make_error(std::string("argument `") + key + "` must be a string");
    return value->get<std::string>();
}

// Absent or null reads as false.
Result<bool> optional_bool(const json& args, const char* key) {
    const json* value = member(args, key);
    if (!value)
        return false;
    if (!value->is_boolean())
        return make_error(std::string("argument `") + key + "` must be a boolean");
    return value->get<bool>();
}

// Absent or null gives an empty optional, so an explicit "" stays distinguishable from no default
// path at all.
Result<std::optional<std::string>> optional_path(const json& args) {
    const json* value = member(args, "defaultPath");
    if (!value)
        return std::optional<std::string>();
    if (!value->is_string())
        return make_error("argument `defaultPath` must be a string");
    return std::optional<std::string>(value->get<std::string>());
}

// The first malformed filter or extension fails the whole list. extension_pattern only checks each
// extension; the text stored is the one given, so ".png" is kept as ".png".
Result<std::vector<FileFilter>> read_filters(const json& args) {
    std::vector<FileFilter> filters;
    const json* value = member(args, "filters");
    if (!value)
        return filters;
    if (!value->is_array())
        return make_error("argument `filters` must be a list of {name, extensions}");
    for (const json& entry : *value) {
        if (!entry.is_object())
            return make_error("argument `filters` must be a list of {name, extensions}");
        auto name = entry.find("name");
        auto extensions = entry.find("extensions");
        if (name == entry.end() || !name->is_string())
            return make_error("a filter needs a string `name`");
        if (extensions == entry.end() || !extensions->is_array())
            return make_error("filter " + name->get<std::string>() + " needs a list `extensions`");
        FileFilter filter{name->get<std::string>(), {}};
        for (const json& extension : *extensions) {
            if (!extension.is_string())
                return make_error("filter " + filter.name + " has an extension that is not a string");
            std::string text = extension.get<std::string>();
            if (auto checked = extension_pattern(text); !checked)
                return make_error("filter " + filter.name + ": " + checked.error());
            filter.extensions.push_back(std::move(text));
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

}  // namespace

Result<MessageArgs> read_message_args(const json& args) {
    // The message is the one required member; a missing one fails before any other member is read.
    auto message = required_string(args, "message");
    if (!message)
        return make_error(message.error());
    auto title = optional_string(args, "title", "");
    if (!title)
        return make_error(title.error());
    auto kind = optional_string(args, "kind", "info");
    if (!kind)
        return make_error(kind.error());
    MessageArgs result{std::move(*message), std::move(*title), MessageKind::Info};
    // The kind is matched exactly, so "Warning" is refused, and it defaults to "info" when absent.
    if (*kind == "warning")
        result.kind = MessageKind::Warning;
    else if (*kind == "error")
        result.kind = MessageKind::Error;
    else if (*kind != "info")
        return make_error("unknown message kind " + *kind + ": expected info, warning or error");
    return result;
}

Result<AskArgs> read_ask_args(const json& args, bool confirm) {
    auto message = required_string(args, "message");
    if (!message)
        return make_error(message.error());
    auto title = optional_string(args, "title", "");
    if (!title)
        return make_error(title.error());
    // The defaults depend on confirm: OK and Cancel when it is true, Yes and No when it is false.
    auto ok_label = optional_string(args, "okLabel", confirm ? "OK" : "Yes");
    if (!ok_label)
        return make_error(ok_label.error());
    auto cancel_label = optional_string(args, "cancelLabel", confirm ? "Cancel" : "No");
    if (!cancel_label)
        return make_error(cancel_label.error());
    return AskArgs{std::move(*message), std::move(*title), std::move(*ok_label), std::move(*cancel_label)};
}

// Members are read in the order title, multiple, directory, filters, defaultPath, and the first
// failure is the one reported.
Result<OpenArgs> read_open_args(const json& args) {
    OpenArgs result;
    auto title = optional_string(args, "title", "");
    if (!title)
        return make_error(title.error());
    result.title = std::move(*title);
    auto multiple = optional_bool(args, "multiple");
    if (!multiple)
        return make_error(multiple.error());
    result.multiple = *multiple;
    auto directory = optional_bool(args, "directory");
    if (!directory)
        return make_error(directory.error());
    result.directory = *directory;
    auto filters = read_filters(args);
    if (!filters)
        return make_error(filters.error());
    result.filters = std::move(*filters);
    auto path = optional_path(args);
    if (!path)
        return make_error(path.error());
    result.default_path = std::move(*path);
    return result;
}

Result<SaveArgs> read_save_args(const json& args) {
    SaveArgs result;
    auto title = optional_string(args, "title", "");
    if (!title)
        return make_error(title.error());
    result.title = std::move(*title);
    auto filters = read_filters(args);
    if (!filters)
        return make_error(filters.error());
    result.filters = std::move(*filters);
    auto path = optional_path(args);
    if (!path)
        return make_error(path.error());
    result.default_path = std::move(*path);
    return result;
}

Result<std::string> extension_pattern(const std::string& extension) {
    // Only a bare "*" matches every file; ".*" loses its dot and is then refused for its glob
    // character.
    if (extension == "*")
        return std::string("*");
    // ".png" and "png" mean the same to users; the dot is not part of the extension.
    std::string bare = extension.starts_with('.') ? extension.substr(1) : extension;
    // A lone "." leaves nothing after the dot and is refused here.
    if (bare.empty())
        return make_error("empty file extension");
    std::string pattern = "*.";
    for (char c : bare) {
        auto byte = static_cast<unsigned char>(c);
        // The message shows the extension as a JSON string, so a control character appears escaped
        // in it.
        if (byte < 0x20 || byte == 0x7f || c == '/' || c == '\\' || c == '*' || c == '?' || c == '[' || c == ']')
            return make_error("invalid file extension " + json(extension).dump());
        // Letters, as std::isalpha judges them, become a bracket holding both cases; digits and
        // other bytes are copied as they are, so ".Mp3" gives "*.[mM][pP]3".
        if (std::isalpha(byte)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(byte));
            pattern += static_cast<char>(std::toupper(byte));
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// Examples: "/home/a/x.txt" gives folder "/home/a" and name "x.txt"; "/x.txt" gives "/" and
// "x.txt"; "x.txt" gives "" and "x.txt"; "/home/a/" gives "/home/a/" and "". With is_directory the
// whole path is the folder.
DefaultPath split_default_path(const std::string& path, bool is_directory) {
    if (is_directory || path.ends_with('/'))
        return {path, ""};
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {"", path};
    // The root folder keeps its slash; any other folder loses the separator.
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace lumecta::plugins::dialog
