// Atomic file replacement on Windows: the content goes to a temporary file in
// the same folder, is flushed, and then replaces the target in one step.
// Built only for Windows.
#include "platform/atomic_file.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace lumecta::platform {

Status write_file_atomically(const std::filesystem::path& path, std::string_view content) {
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return make_error("cannot create the folder " + folder.string() + ": " + ec.message());

    const std::wstring temp = (folder / (L"." + path.filename().wstring() + L"." +
                                         std::to_wstring(GetCurrentProcessId()) + L"." +
                                         std::to_wstring(GetCurrentThreadId()) + L".tmp"))
                                  .wstring();
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return make_error("cannot create a temporary file in " + folder.string() + ": " +
                          std::system_category().message(static_cast<int>(GetLastError())));

    bool ok = true;
    while (ok && !content.empty()) {
        DWORD written = 0;
        const DWORD chunk = content.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(content.size());
        ok = WriteFile(file, content.data(), chunk, &written, nullptr) != 0;
        content.remove_prefix(written);
    }
    ok = ok && FlushFileBuffers(file) != 0;
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(file);
    if (ok && !MoveFileExW(temp.c_str(), path.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        error = GetLastError();
    }
    if (!ok) {
        DeleteFileW(temp.c_str());
        return make_error("cannot write " + path.string() + ": " +
                          std::system_category().message(static_cast<int>(error)));
    }
    return ok_status();
}

}  // namespace lumecta::platform
