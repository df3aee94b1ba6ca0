/*
 * Command-line text recognition: the arguments after the program name become Options, the default
 * languages come from the stored settings, and a Runner reads each named file (or standard input)
 * in turn. A PDF is rendered page by page, and every picture or page goes through the local
 * recognizer, then through the paragraph rebuilder. The result is printed either as plain composed
 * text or as one JSON record per picture or page. Runner keeps two flags across all files, whether
 * any text was found and whether anything failed, and run() turns them into the exit status.
 */
#include "utils/ocr_cli/ocr_cli.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>

#include <nlohmann/json.hpp>

#ifdef __linux__
#include <unistd.h>
#endif

#include "platform/paths.h"
#include "platform/text_file.h"
#include "utils/files/mime.h"
#include "utils/ocr/local_ocr.h"
#include "utils/ocr/supported_tags.h"
#include "utils/ocr_cli/pdf_pages.h"
#include "utils/paragraphs/paragraphs.h"

namespace lumecta::ocr_cli {
namespace {

// Used when there is no config folder, the settings file cannot be read, or its stored language
// names no known tag.
constexpr const char* kFallbackLang = "zh-Hans,zh-Hant,en-US";
// Larger files are refused before they are read: no picture the recognizer accepts
// comes near this size.
constexpr std::uintmax_t kMaxPictureBytes = 512ull * 1024 * 1024;

// Built on each call, so the listed tags are whatever supported_language_tags() returns at that
// moment.
std::string help_text() {
    return "Usage: lumecta --ocr [--json] [--lang TAGS] FILE...\n"
           "Recognises the text in pictures (PNG, JPEG, BMP, TIFF, GIF, WebP) and PDF files on this\n"
           "computer, without opening a window, and prints it with its paragraphs rebuilt as the app\n"
           "shows them. Several files are recognised one after the other.\n"
           "\n"
           "Options:\n"
           "  --json         print one JSON object per picture or PDF page, one per line:\n"
           "                 {\"file\", \"page\" (PDF files only), \"lines\", \"size\", \"text\"}, or\n"
           "                 {\"file\", \"error\"} for a file that cannot be recognised\n"
           "  --lang TAGS    the recognition languages in order of preference, separated by commas:\n"
           "                 " + ocr::supported_language_tags() + "\n"
           "                 (default: the language chosen in the settings, else " + kFallbackLang + ")\n"
           "  -h, --help     show this help and exit\n"
           "  --             every later argument is a file name\n"
           "A FILE of \"-\" is read from standard input.\n"
           "\n"
           "With several files, the text of each follows a line \"==> FILE <==\"; the pages of a\n"
           "PDF file are separated by a form feed.\n"
           "\n"
           "Exit status:\n"
           "  0  text was recognised\n"
           "  1  no text was found\n"
           "  2  an error occurred (a bad option, or a file that cannot be read or recognised;\n"
           "     the other files are still recognised)\n";
}

struct Options {
    bool json = false;
    bool help = false;
    std::string lang;
    std::vector<std::string> files;
};

// Reads the arguments after the program name; an error text for a bad one.
Result<Options> parse(const std::vector<std::string>& arguments, const std::string& default_lang) {
    // The lang field starts as the default, and each --lang replaces it, so the last one given
    // wins.
    Options options;
    options.lang = default_lang;
    bool only_files = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Tested first: "-" counts as a file although it starts with a dash, and after "--" every
        // argument, even "--json" or a second "--", is a file.
        if (only_files || argument == "-" || !argument.starts_with("-")) {
            options.files.push_back(argument);
        } else if (argument == "--") {
            only_files = true;
        } else if (argument == "--ocr") {
            // The flag that selects this mode arrives with the other arguments and is simply
            // skipped here.
            continue;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "-h" || argument == "--help") {
            options.help = true;
        } else if (argument == "--lang" || argument.starts_with("--lang=")) {
            // A bare "--lang" as the last argument has no value to take. The "--lang=" form takes
            // everything after its 7 characters, so "--lang=en-US" gives "en-US".
            if (argument == "--lang" && i + 1 >= arguments.size())
                return make_error("--lang needs a list of languages, such as --lang en-US");
            options.lang = argument == "--lang" ? arguments[++i] : argument.substr(7);
            // The list is refused only when not one of its tags maps to a Tesseract language.
            if (ocr::tesseract_languages(options.lang).empty())
                return make_error("no supported language in \"" + options.lang +
                                  "\"; supported: " + ocr::supported_language_tags());
        } else {
            return make_error("unknown option " + argument + " (see lumecta --ocr --help)");
        }
    }
    // A help request needs no file, since run() prints the help before any recognition.
    if (!options.help && options.files.empty())
        return make_error("no file to recognise (see lumecta --ocr --help)");
    return options;
}

// The default languages: the stored `ocr_text_lang`, when it names a known one.
std::string stored_lang() {
    auto dir = platform::config_dir();
    if (!dir)
        return kFallbackLang;
    auto text = platform::read_text_file(*dir / "settings.json");
    if (!text)
        return kFallbackLang;
    // Parsing with exceptions off turns malformed JSON into a value that is not an object, so it
    // falls through to the fallback.
    auto settings = nlohmann::json::parse(*text, nullptr, false);
    if (settings.is_object() && settings.contains("ocr_text_lang") && settings["ocr_text_lang"].is_string()) {
        std::string lang = settings["ocr_text_lang"].get<std::string>();
        if (!ocr::tesseract_languages(lang).empty())
            return lang;
    }
    return kFallbackLang;
}

// The bytes of a picture file, or of standard input for "-".
Result<std::string> read_picture(const std::string& path) {
    if (path == "-") {
        // Standard input is read whole and, unlike a named file, has no size limit.
        std::string bytes{std::istreambuf_iterator<char>(std::cin), {}};
        if (std::cin.bad())
            return make_error("cannot read standard input");
        return bytes;
    }
    std::error_code ec;
    // The folder check comes before file_size, so a folder gets this hint instead of the error
    // code file_size would report.
    if (std::filesystem::is_directory(path, ec))
        return make_error("is a folder; name the files in it (such as " + path + "/*.png)");
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return make_error(ec.message());
    // The size is checked before any byte is read, so an oversized file is never loaded into
    // memory.
    if (size > kMaxPictureBytes)
        return make_error("the file is too large (" + std::to_string(size) + " bytes)");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return make_error("cannot open the file");
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad())
        return make_error("cannot read the file");
    return bytes;
}

class Runner {
public:
    Runner(const Options& options, std::ostream& out, std::ostream& err)
        : m_options(options), m_out(out), m_err(err) {}

    // Every file is tried even after a failure. A single failure makes the status kFailed, even
    // when other files yielded text.
    int run() {
        for (const auto& file : m_options.files)
            recognise_file(file);
        if (m_failed)
            return kFailed;
        return m_found ? kRecognised : kNothingFound;
    }

private:
    void recognise_file(const std::string& file) {
        // A header is printed only in text mode with more than one file, and each header except
        // the first is preceded by a blank line.
        if (!m_options.json && m_options.files.size() > 1)
            m_out << (m_first_file ? "" : "\n") << "==> " << file << " <==\n";
        m_first_file = false;
        auto bytes = read_picture(file);
        if (!bytes)
            return fail(file, bytes.error());
        // A PDF is recognised by its content, not by its extension. render_pdf_pages is given the
        // path, so the loaded bytes are cleared before rendering. The callback returns true for
        // every page, and in text mode pages after the first are preceded by a form feed.
        if (files::detect_mime(*bytes) == "application/pdf") {
            bytes->clear();
            bool first_page = true;
            auto rendered = render_pdf_pages(file, [&](int page, const std::string& data_url) {
                if (!m_options.json && !first_page)
                    m_out << "\f\n";
                first_page = false;
                recognise_picture(file, page, data_url);
                return true;
            });
            // A rendering error is reported even when some pages were already printed.
            if (!rendered)
                fail(file, rendered.error());
            return;
        }
        recognise_picture(file, 0, files::data_url_of(*bytes));
    }

    void recognise_picture(const std::string& file, int page, const std::string& data_url) {
        auto answer = m_recognizer.recognise(m_options.lang, data_url);
        if (!answer)
            return fail(file, page > 0 ? "page " + std::to_string(page) + ": " + answer.error() : answer.error());
        auto result = nlohmann::json::parse(*answer, nullptr, false);
        auto lines = paragraphs::lines_of_local_result(result);
        if (!lines)
            return fail(file, lines.error());
        // A result with lines marks the run as found even if the composed text turns out empty.
        if (!lines->empty())
            m_found = true;
        const std::string text = paragraphs::composed_text(*lines);
        if (m_options.json) {
            nlohmann::ordered_json record = {{"file", file}};
            if (page > 0)
                record["page"] = page;
            record["lines"] = result["lines"];
            record["size"] = result["size"];
            record["text"] = text;
            // The replace handler keeps invalid UTF-8 in the text from throwing while dumping.
            m_out << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        } else if (!text.empty()) {
            // Each text block is made to end with a newline, so the next header or form feed
            // starts on its own line.
            m_out << text << (text.ends_with('\n') ? "" : "\n");
        }
        // Output is flushed after each picture, so results appear while later files are still
        // being recognised.
        m_out.flush();
    }

    // The message always goes to the error stream. In JSON mode a {"file", "error"} record is also
    // written, so the output has one line for each failing file or page.
    void fail(const std::string& file, const std::string& error) {
        m_failed = true;
        m_err << "lumecta: " << file << ": " << error << '\n';
        if (m_options.json)
            m_out << nlohmann::ordered_json{{"file", file}, {"error", error}}.dump(
                         -1, ' ', false, nlohmann::json::error_handler_t::replace)
                  << '\n';
        m_out.flush();
    }

    // A reference, so the Options must outlive the Runner.
    const Options& m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    // One recognizer is kept for all files of the run.
    ocr::LocalRecognizer m_recognizer;
    bool m_found = false;
    bool m_failed = false;
    bool m_first_file = true;
};

}  // namespace

// Scanning stops at "--", so an "--ocr" after it is a file name and does not select this mode.
bool is_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            return false;
        if (argument == "--ocr")
            return true;
    }
    return false;
}

int run(const Invocation& invocation, std::ostream& out, std::ostream& err) {
    auto options = parse(invocation.arguments, invocation.default_lang);
    if (!options) {
        err << "lumecta: " << options.error() << '\n';
        return kFailed;
    }
    // The help is printed with status 0, and no file is read.
    if (options->help) {
        out << help_text();
        return kRecognised;
    }
    return Runner(*options, out, err).run();
}

int run(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // argv[0], the program name, is dropped; the settings are read here, once, before any argument
    // is parsed.
    Invocation invocation{std::vector<std::string>(argv + 1, argv + argc), stored_lang()};
    return run(invocation, std::cout, std::cerr);
}

}  // namespace lumecta::ocr_cli
