#include "workbook.h"

#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace lumecta::providers {

using service::make_error;

service::Result<std::string> make_workbook(const std::vector<std::vector<std::string>>& grid) {
    // libxlsxwriter writes files only, so the workbook goes through a private temporary file.
    std::string path = (std::filesystem::temp_directory_path() / "lumecta-table-XXXXXX").string();
    int fd = mkstemp(path.data());
    if (fd < 0) return make_error("cannot create a temporary workbook file");
    close(fd);
    lxw_workbook* workbook = workbook_new(path.c_str());
    if (workbook == nullptr) {
        std::remove(path.c_str());
        return make_error("cannot create the workbook");
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Sheet1");
    for (std::size_t row = 0; row < grid.size(); ++row) {
        for (std::size_t column = 0; column < grid[row].size(); ++column) {
            worksheet_write_string(sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                                   grid[row][column].c_str(), nullptr);
        }
    }
    lxw_error closed = workbook_close(workbook);
    std::string bytes;
    if (closed == LXW_NO_ERROR) {
        if (FILE* file = std::fopen(path.c_str(), "rb")) {
            char buffer[8192];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
            std::fclose(file);
        }
    }
    std::remove(path.c_str());
    if (closed != LXW_NO_ERROR) return make_error(std::string("cannot write the workbook: ") + lxw_strerror(closed));
    if (bytes.empty()) return make_error("cannot read the workbook back");
    return bytes;
}

}  // namespace lumecta::providers
