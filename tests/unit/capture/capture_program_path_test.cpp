// Where the app looks for its capture program: beside itself in a build or a copied
// app folder, and in the package's private folder when it is installed.
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_folder.h"
#include "utils/capture/capture.h"

namespace lumecta::capture {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
}

TEST(CaptureProgramPath, finds_the_program_of_each_layout) {
    struct Case {
        const char* what;
        const char* executable;
        std::vector<const char*> files;
        const char* expected;
    };
    const Case cases[] = {
        {"a build folder", "build/bin/lumecta", {"build/bin/screencapture"}, "build/bin/screencapture"},
        {"an installed package", "usr/bin/lumecta", {"usr/lib/lumecta/screencapture"},
         "usr/lib/lumecta/screencapture"},
        {"a copy beside an installed program wins", "usr/bin/lumecta",
         {"usr/bin/screencapture", "usr/lib/lumecta/screencapture"}, "usr/bin/screencapture"},
        {"an app folder that is not a bin folder", "opt/lumecta/lumecta", {}, "opt/lumecta/screencapture"},
    };
    for (const auto& c : cases) {
        TempFolder root;
        for (const char* file : c.files)
            touch(root / file);
        EXPECT_EQ(CaptureRunner::program_for(root / c.executable), root / c.expected) << c.what;
    }
}

}  // namespace
}  // namespace lumecta::capture
