// `lumecta --ocr`: options, exit statuses, text and JSON Lines output, and PDF pages,
// with the real recognizer on pictures and PDF files written by the tests.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "unit/support/temp_folder.h"
#include "utils/ocr_cli/ocr_cli.h"

namespace lumecta::ocr_cli {
namespace {

using nlohmann::json;

// A 4 x 4 white PNG: a picture without any text.
const std::string kBlankPng = *base64_decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAACp8Z5+AAAAD0lEQVR42mP4jwYYSBcAAHg8P8HhlZXvAAAAAElFTkSuQmCC");

// A PDF file with one page per text, each a line in 28-point Helvetica.
std::string pdf_of(const std::vector<std::string>& texts) {
    // Object numbers are the index plus one, so the catalog is object 1, the page tree object 2
    // and the font object 3, which every page names as /F1. Slot 1 stays empty until the loop has
    // collected the page numbers it must list.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Each page takes the next free number and its content stream the one after it. With three
        // objects already present, the first page is object 4 and its stream object 5, the second
        // page 6 and its stream 7.
        const std::size_t page = objects.size() + 1;
        // Sets F1 at 28 points, moves to (60, 700) on a 612 x 792 page and shows the text between
        // parentheses exactly as given.
        const std::string stream = "BT /F1 28 Tf 60 700 Td (" + texts[i] + ") Tj ET";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                          ">> /Contents " + std::to_string(page + 1) + " 0 R >>");
        // /Length counts only the bytes of the content stream, not the newlines around the stream
        // and endstream keywords.
        objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
        kids += std::to_string(page) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(texts.size()) + " >>";
    std::string pdf = "%PDF-1.4\n";
    // Records the byte offset at which each "N 0 obj" line starts, for the cross-reference table
    // written after the objects.
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // The table covers objects 0 to N. Entry 0 is the head of the free list, with generation
    // 65535.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        // Every cross-reference entry is exactly 20 bytes: a ten-digit offset, a space, a
        // five-digit generation, a space, "n", a space and a newline. The buffer holds those 20
        // bytes and the terminating NUL.
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    // The trailer points /Root at the catalog, and startxref gives the byte offset of the "xref"
    // keyword recorded above.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Writes the tests' input files into a temporary folder, runs the command in-process and keeps its
// standard output and error as strings to check.
class OcrCliTest : public ::testing::Test {
protected:
    // The unnamed ofstream is destroyed at the end of the statement, which flushes and closes the
    // file before its path is handed to the command.
    std::string file(const std::string& name, const std::string& bytes) {
        const auto path = m_folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // Clears both captured streams first, so each call's checks see only that call's output. It
    // then puts "--ocr" in front, as on a real command line.
    int run(std::vector<std::string> arguments) {
        m_out.str("");
        m_err.str("");
        arguments.insert(arguments.begin(), "--ocr");
        return ocr_cli::run(Invocation{arguments, "en-US"}, m_out, m_err);
    }

    // Reads the captured output as JSON Lines, one record per line. A line that is not JSON throws
    // and fails the test.
    std::vector<json> json_lines() const {
        std::vector<json> records;
        std::istringstream in(m_out.str());
        for (std::string line; std::getline(in, line);)
            records.push_back(json::parse(line));
        return records;
    }

    test::TempFolder m_folder;
    std::ostringstream m_out, m_err;
};

// Only a "--ocr" before "--" selects this mode; the same word after the double dash is an operand.
TEST_F(OcrCliTest, is_chosen_by_the_flag_before_any_double_dash) {
    const char* with[] = {"lumecta", "--json", "--ocr", "a.png"};
    const char* after_dash[] = {"lumecta", "--", "--ocr"};
    const char* without[] = {"lumecta", "--hidden"};
    EXPECT_TRUE(is_requested(4, const_cast<char**>(with)));
    EXPECT_FALSE(is_requested(3, const_cast<char**>(after_dash)));
    EXPECT_FALSE(is_requested(2, const_cast<char**>(without)));
}

// Help goes to standard output with the success status. Each bad case must fail, say why on
// standard error and write nothing to standard output.
TEST_F(OcrCliTest, help_and_bad_options) {
    EXPECT_EQ(run({"--help"}), kRecognised);
    EXPECT_NE(m_out.str().find("Usage: lumecta --ocr"), std::string::npos);
    EXPECT_NE(m_out.str().find("Exit status"), std::string::npos);

    const std::pair<std::vector<std::string>, std::string> bad[] = {
        {{}, "no file to recognise"},
        {{"--lang"}, "--lang needs"},
        {{"--lang", "ko-KR", "a.png"}, "no supported language in \"ko-KR\""},
        {{"--fast", "a.png"}, "unknown option --fast"},
    };
    for (const auto& [arguments, error] : bad) {
        EXPECT_EQ(run(arguments), kFailed);
        EXPECT_NE(m_err.str().find(error), std::string::npos) << m_err.str();
        EXPECT_EQ(m_out.str(), "");
    }
}

// In text mode a blank picture prints nothing. With --json the same file still yields one record,
// with no lines, the picture's size and empty text; both modes exit with kNothingFound.
TEST_F(OcrCliTest, a_picture_without_text_is_nothing_found) {
    EXPECT_EQ(run({file("blank.png", kBlankPng)}), kNothingFound);
    EXPECT_EQ(m_out.str(), "");
    EXPECT_EQ(run({"--json", file("blank.png", kBlankPng)}), kNothingFound);
    const auto records = json_lines();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["lines"], json::array());
    EXPECT_EQ(records[0]["size"], json::array({4, 4}));
    EXPECT_EQ(records[0]["text"], "");
}

// Records follow the order of the operands: the damaged PDF's error, one record per page, the
// missing file and then the folder. A failure does not stop later files, but it makes the whole
// run exit with kFailed and is also written to standard error.
TEST_F(OcrCliTest, reads_each_pdf_page_and_goes_on_after_a_file_that_fails) {
    const std::string pdf = file("two pages.pdf", pdf_of({"Quarterly report draft", "Closing page of the file"}));
    const std::string damaged = file("damaged.pdf", "%PDF-1.4\nnothing else");
    const std::string missing = (m_folder / "missing.png").string();
    EXPECT_EQ(run({"--json", "--lang=en-US", damaged, pdf, missing, m_folder.path().string()}), kFailed);
    const auto records = json_lines();
    ASSERT_EQ(records.size(), 5u) << m_out.str();
    EXPECT_EQ(records[0]["file"], damaged);
    EXPECT_TRUE(records[0].contains("error"));
    EXPECT_EQ(records[1]["page"], 1);
    EXPECT_EQ(records[1]["text"], "Quarterly report draft\n");
    EXPECT_EQ(records[2]["page"], 2);
    EXPECT_EQ(records[2]["text"], "Closing page of the file\n");
    EXPECT_EQ(records[2]["lines"].size(), 1u);
    EXPECT_EQ(records[3]["file"], missing);
    EXPECT_NE(records[4]["error"].get<std::string>().find("is a folder"), std::string::npos);
    EXPECT_NE(m_err.str().find("lumecta: " + missing + ": "), std::string::npos) << m_err.str();
}

// Text output puts "==> path <==" before each file, a form feed line between PDF pages and a blank
// line between files. The blank picture gets its header and no text.
TEST_F(OcrCliTest, text_output_names_each_file_and_separates_pdf_pages) {
    const std::string pdf = file("report.pdf", pdf_of({"Quarterly report draft", "Closing page of the file"}));
    const std::string blank = file("blank.png", kBlankPng);
    EXPECT_EQ(run({pdf, blank}), kRecognised);
    EXPECT_EQ(m_out.str(), "==> " + pdf + " <==\nQuarterly report draft\n\f\nClosing page of the file\n\n==> " + blank +
                               " <==\n");
    EXPECT_EQ(m_err.str(), "");
}

}  // namespace
}  // namespace lumecta::ocr_cli
