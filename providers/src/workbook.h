#pragma once

#include <string>
#include <vector>

#include "common_result.h"

namespace lumecta::providers {

// An XLSX workbook with one sheet holding the grid, row by row, as its bytes.
service::Result<std::string> make_workbook(const std::vector<std::vector<std::string>>& grid);

}  // namespace lumecta::providers
