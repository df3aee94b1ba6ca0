// Atomic file replacement on Windows: the content goes to a temporary file in
// the same folder, is flushed, and then replaces the target in one step.
// Built only for Windows.
#include "platform/atomic_file.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace lumecta::platform {
namespace {

// Writes all of content in a loop, because WriteFile may write fewer bytes than asked and takes a
// DWORD length. Each chunk is capped at 1 GiB so the cast cannot overflow; for example, 3 GiB
// takes at least three calls.
bool write_all(HANDLE file, std::string_view content) {
    while (!content.empty()) {
        DWORD written = 0;
        const DWORD chunk = content.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(content.size());
        if (WriteFile(file, content.data(), chunk, &written, nullptr) == 0)
            return false;
        content.remove_prefix(written);
    }
    return true;
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view content) {
    // A bare file name has no parent, so the current folder takes its place.
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return make_error("cannot create the folder " + folder.string() + ": " + ec.message());

    // The process and thread ids in the temporary name keep concurrent writers of the same target
    // from sharing one temporary file; CREATE_ALWAYS overwrites any leftover of that name.
    const std::wstring temp = (folder / (L"." + path.filename().wstring() + L"." +
                                         std::to_wstring(GetCurrentProcessId()) + L"." +
                                         std::to_wstring(GetCurrentThreadId()) + L".tmp"))
                                  .wstring();
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return make_error("cannot create a temporary file in " + folder.string() + ": " +
                          std::system_category().message(static_cast<int>(GetLastError())));

    bool ok = write_all(file, content);
    ok = ok && FlushFileBuffers(file) != 0;
    // The error code is taken before CloseHandle, which could otherwise change the last error.
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(file);
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move has been flushed to disk.
    if (ok && !MoveFileExW(temp.c_str(), path.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        error = GetLastError();
    }
    if (!ok) {
        // On any failure the temporary file is removed and the target is left as it was; after a
        // successful move the temporary name no longer exists.
        DeleteFileW(temp.c_str());
        return make_error("cannot write " + path.string() + ": " +
                          std::system_category().message(static_cast<int>(error)));
    }
    return ok_status();
}

namespace {

std::string windows_error_text(DWORD code) {
    return std::system_category().message(static_cast<int>(code)) + " (os error " + std::to_string(code) + ")";
}

// Truncates the target and writes into it directly, with no temporary file and no flush. It is
// used only when no temporary file can be created beside an existing target.
Status write_in_place(const std::wstring& path, std::string_view content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return make_error(windows_error_text(GetLastError()));
    bool ok = write_all(file, content);
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(file);
    return ok ? ok_status() : Status(make_error(windows_error_text(error)));
}

}  // namespace

// The same on Windows: a temporary file beside the target, flushed, then
// ReplaceFileW, which keeps the old file's attributes and access rights, or a
// move for a new file. A file that is read-only is refused as before.
Status replace_user_file(const std::filesystem::path& path, std::string_view content) {
    const std::wstring target = path.wstring();
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    // A folder at the target path is refused with the same access-denied text as a read-only file.
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return make_error(windows_error_text(ERROR_ACCESS_DENIED));
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY))
        return make_error(windows_error_text(ERROR_ACCESS_DENIED));
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const std::wstring temp = (folder / (L"." + path.filename().wstring() + L"." +
                                         std::to_wstring(GetCurrentProcessId()) + L"." +
                                         std::to_wstring(GetCurrentThreadId()) + L".tmp"))
                                  .wstring();
    // The temporary file is hidden and marked temporary while it is being written.
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // When the folder refuses a new file but the target already exists, the target is
        // rewritten in place instead.
        if (exists && error == ERROR_ACCESS_DENIED)
            return write_in_place(target, content);
        return make_error(windows_error_text(error));
    }
    bool ok = write_all(file, content);
    ok = ok && FlushFileBuffers(file) != 0;
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(file);
    if (ok) {
        ok = exists ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                   nullptr) != 0
                    : MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
        // A file moved into place keeps the hidden and temporary attributes of the temporary file,
        // so a new target has them cleared; a replaced target keeps its own.
        if (ok && !exists)
            SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        error = ok ? 0 : GetLastError();
    }
    if (!ok) {
        DeleteFileW(temp.c_str());
        return make_error(windows_error_text(error));
    }
    return ok_status();
}

}  // namespace lumecta::platform
