#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace lumecta::platform {

// Replaces the file at `path` with `content` so that a crash, a kill or a power
// loss at any moment leaves either the complete old file or the complete new one:
// the content goes to a temporary file in the same folder, is flushed to the disk,
// and is then renamed over `path`. Missing parent folders are created. The new
// file is readable and writable by the owner only, since these files may hold a
// login token.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content);

// Replaces a file the user chose (an export, say) the same way, so that a write
// that fails part-way (a full disk, a size limit) leaves the old file whole. What
// differs from the program's own files: the folder must exist already; the new file
// keeps the old one's permissions (a new file gets those any new file gets); a
// symbolic link keeps pointing where it did and the file it names is replaced; a
// file the user may not write is refused as before, even where its folder would
// let it be replaced. A path that names something other than a regular file (a
// device, a pipe) cannot be replaced and is written in place, and so is a file in
// a folder where no new file can be made. A failure is the system's error text
// alone (see os_error_text); nothing is left behind.
Status replace_user_file(const std::filesystem::path& path, std::string_view content);

}  // namespace lumecta::platform
