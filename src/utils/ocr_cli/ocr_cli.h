#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// `lumecta --ocr FILE…`: recognises pictures and PDF files on this computer and prints
// their text, without a window, the single-instance lock or the settings store.
namespace lumecta::ocr_cli {

// Exit statuses, as scripts test them.
inline constexpr int kRecognised = 0;
inline constexpr int kNothingFound = 1;
inline constexpr int kFailed = 2;

// True when the command line asks for this mode: `--ocr` among the arguments before
// any "--".
bool is_requested(int argc, char** argv);

// Runs the mode over the arguments (the program name first) with the default
// languages read from the stored settings, printing to the process's standard output
// and error; answers the exit status.
int run(int argc, char** argv);

struct Invocation {
    std::vector<std::string> arguments;  // after the program name, `--ocr` included
    // The languages when `--lang` is not given.
    std::string default_lang;
};

// The mode itself, with its streams given: the text (or JSON Lines) of each file to
// `out` as soon as it is recognised, and one line per failure to `err`. One
// recognizer serves every file, so each language set's engine loads once per run.
int run(const Invocation& invocation, std::ostream& out, std::ostream& err);

}  // namespace lumecta::ocr_cli
