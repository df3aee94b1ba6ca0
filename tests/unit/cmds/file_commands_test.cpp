/*
 * These tests cover save_file_b64, read_file_dataurl and read_file_string against a fresh folder
 * made by mkdtemp for each test and removed afterwards. Save decodes the Base64 before touching
 * the disk, then replaces the file so that a failed write leaves the old content, the permissions
 * and any symlink as they were. The two readers accept only regular files up to 200 MB.
 * read_file_dataurl picks the MIME type from the content and reports system error texts.
 * read_file_string answers valid UTF-8 unchanged and uses its own fixed failure texts.
 */
#include "cmds/file_commands.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>

#include "platform/os_error.h"
#include "common/base64.h"

namespace lumecta::cmds {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class FileCommands : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lumecta-files-XXXXXX").string();
        // mkdtemp replaces the Xs in place, so the buffer must be writable, and it returns nullptr
        // on failure.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // Owner rights are added before removal. The error_code overloads keep teardown from
        // throwing when cleanup fails.
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_dir, ec);
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // Binary mode writes bytes such as \r\n and \0 unchanged.
    static void write(const std::string& file, const std::string& bytes) {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path m_dir;
};

// The s suffix keeps the embedded NUL bytes; a plain char literal would stop at the first \0.
const std::string kPng = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0"s;

// Success answers a JSON null. A shorter save truncates the longer old content, and empty Base64
// leaves an existing empty file.
TEST_F(FileCommands, SaveWritesDecodedBytesAndTruncatesLongerContent) {
    const auto file = path("out.bin");
    auto saved = save_file_b64(file, "YWJjZGVm");
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_TRUE(saved->is_null());
    EXPECT_EQ(read(file), "abcdef");
    ASSERT_TRUE(save_file_b64(file, "YWJj").ok());
    EXPECT_EQ(read(file), "abc");
    ASSERT_TRUE(save_file_b64(file, "").ok());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(FileCommands, InvalidBase64NeitherCreatesNorTruncates) {
    const auto missing = path("never.bin");
    // Bad characters, a length that isn't a multiple of four, a line feed, padding in the middle,
    // and nonzero bits before padding all give the same text.
    for (const std::string bad : {"%%%", "YWJ", "YWJj\n", "YW=j", "Zh=="}) {
        auto saved = save_file_b64(missing, bad);
        ASSERT_FALSE(saved.ok()) << bad;
        EXPECT_EQ(saved.error(), "failed decode base64");
    }
    EXPECT_FALSE(fs::exists(missing));

    const auto existing = path("keep.txt");
    write(existing, "precious");
    // Decoding fails before the file is opened, so the existing content survives.
    EXPECT_EQ(save_file_b64(existing, "%%%").error(), "failed decode base64");
    EXPECT_EQ(read(existing), "precious");
}

TEST_F(FileCommands, SaveReportsSystemErrorsWithoutCreatingFolders) {
    // Parent folders are not created, and the missing one gives ENOENT's text.
    auto missing_folder = save_file_b64(path("no/such/folder/out.bin"), "YWJj");
    ASSERT_FALSE(missing_folder.ok());
    EXPECT_EQ(missing_folder.error(), platform::os_error_text(ENOENT));
    EXPECT_FALSE(fs::exists(path("no")));

    fs::create_directory(path("folder"));
    // A folder as the target gives EISDIR and stays a folder.
    auto onto_folder = save_file_b64(path("folder"), "YWJj");
    ASSERT_FALSE(onto_folder.ok());
    EXPECT_EQ(onto_folder.error(), platform::os_error_text(EISDIR));
    EXPECT_TRUE(fs::is_directory(path("folder")));
}

TEST_F(FileCommands, SaveReportsWriteFailureAfterOpen) {
    // /dev/full opens fine and refuses the bytes when they are flushed.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // /dev/full accepts the open, so this checks that a failure when the bytes are flushed is
    // reported, as ENOSPC.
    auto saved = save_file_b64("/dev/full", "YWJj");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), platform::os_error_text(ENOSPC));
}

// A disk that fills up during an export must not cost the user the file being
// replaced. A child process whose file size limit is far below the new content
// stands in for the full disk: its write fails part-way.
TEST_F(FileCommands, SaveThatFailsPartWayLeavesTheOldFileWhole) {
    const auto file = path("report.docx");
    const std::string old_content(1000, 'o');
    write(file, old_content);
    const std::string new_content(64 * 1024, 'n');
    const std::string b64 = base64_encode(new_content);

    // Forking confines the file size limit and the ignored signal to the child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Past the limit a write fails with EFBIG instead of ending the process.
        signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes is far below the 64 KiB of new content.
        struct rlimit limit {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto saved = save_file_b64(file, b64);
        // The result crosses the process boundary as the exit status: 0 only when the save failed
        // with EFBIG's text.
        _exit(!saved.ok() && saved.error() == platform::os_error_text(EFBIG) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not fail with the system's text for a file too large";
    EXPECT_EQ(read(file), old_content);
    // Nothing of the failed attempt is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);

    // Without the limit the same save goes through.
    ASSERT_TRUE(save_file_b64(file, b64).ok());
    EXPECT_EQ(read(file), new_content);
}

// Replacing a file keeps what the user set up around it: its permissions, and a
// symbolic link that points at it.
TEST_F(FileCommands, SaveKeepsPermissionsAndLinksOfTheFileReplaced) {
    const auto file = path("shared.txt");
    write(file, "old");
    // 0640, a mode different from what a new file would get.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(save_file_b64(file, "YWJj").ok());
    EXPECT_EQ(read(file), "abc");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    const auto link = path("latest.txt");
    fs::create_symlink(file, link);
    // Saving through the link writes its target and leaves the link in place.
    ASSERT_TRUE(save_file_b64(link, "eHl6").ok());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(file), "xyz");

    // A new file gets the permissions any new file of the process gets.
    const mode_t mask = umask(022);
    umask(mask);
    const auto fresh = path("fresh.txt");
    ASSERT_TRUE(save_file_b64(fresh, "YWJj").ok());
    // For example, a mask of 022 gives 0666 & ~022 = 0644.
    EXPECT_EQ(static_cast<mode_t>(fs::status(fresh).permissions()), 0666 & ~mask);
    // Three entries: the replaced file, the link and the new file, with no leftovers.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 3);
}

TEST_F(FileCommands, PathWithNulByteIsRefusedNotCutShort) {
    const std::string cut = path("short");
    // A C string would end at the NUL and name "short"; the whole path must be refused instead.
    const std::string sneaky = cut + "\0.png"s;
    EXPECT_FALSE(save_file_b64(sneaky, "YWJj").ok());
    EXPECT_FALSE(fs::exists(cut));
    write(cut, "abc");
    EXPECT_FALSE(read_file_dataurl(sneaky).ok());
    // read_file_string reports its own fixed text rather than a system error.
    EXPECT_EQ(read_file_string(sneaky).error(), "failed to open file");
}

TEST_F(FileCommands, DataUrlTypeComesFromContentNotName) {
    const auto file = path("picture.jpg");
    // The .jpg name has no effect: the PNG signature decides the type.
    write(file, kPng);
    auto url = read_file_dataurl(file);
    ASSERT_TRUE(url.ok()) << url.error();
    const std::string text = *url;
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(text.starts_with(prefix)) << text;
    EXPECT_EQ(lumecta::base64_decode(text.substr(prefix.size())), kPng);
}

TEST_F(FileCommands, EmptyFileIsOctetStreamWithNothingAfterComma) {
    const auto file = path("empty");
    write(file, "");
    auto url = read_file_dataurl(file);
    ASSERT_TRUE(url.ok());
    // An empty file gets the generic type and an empty Base64 part.
    EXPECT_EQ(*url, "data:application/octet-stream;base64,");
}

TEST_F(FileCommands, DataUrlCarriesWholeFileOfAnySize) {
    // A fixed seed keeps the data the same on every run.
    std::mt19937 random(7);
    // Sizes around the read buffer's growth points and a few megabytes.
    for (std::size_t size : {1u, 2u, 3u, 4095u, 65536u, 65537u, 3u * 1024 * 1024 + 1}) {
        std::string bytes(size, '\0');
        for (auto& byte : bytes)
            byte = static_cast<char>(random() & 0xFF);
        // A first byte of 'x' keeps random data from matching a known signature, so the type stays
        // octet-stream.
        bytes[0] = 'x';  // no accidental magic number
        const auto file = path("blob" + std::to_string(size));
        write(file, bytes);
        auto url = read_file_dataurl(file);
        ASSERT_TRUE(url.ok());
        const std::string text = *url;
        const std::string prefix = "data:application/octet-stream;base64,";
        ASSERT_TRUE(text.starts_with(prefix));
        EXPECT_EQ(lumecta::base64_decode(text.substr(prefix.size())), bytes) << size;
    }
}

TEST_F(FileCommands, ReadsFilesWhoseReportedSizeIsWrong) {
    // Files under /proc report a size of 0 but have content.
    auto text = read_file_string("/proc/self/status");
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->get<std::string>().find("Name:"), std::string::npos);
    auto url = read_file_dataurl("/proc/self/status");
    ASSERT_TRUE(url.ok());
    EXPECT_GT(url->get<std::string>().size(), 100u);
}

TEST_F(FileCommands, DataUrlReportsSystemErrorsForMissingFilesAndFolders) {
    auto missing = read_file_dataurl(path("missing.png"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), platform::os_error_text(ENOENT));
    // A folder gives EISDIR from read_file_dataurl.
    auto folder = read_file_dataurl(m_dir.string());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), platform::os_error_text(EISDIR));
}

TEST_F(FileCommands, ReadsOnlyRegularFilesOfABoundedSize) {
    // A pipe without a writer would block a worker forever, /dev/zero never ends,
    // and a file of hundreds of megabytes would take several times its size in memory.
    const std::string fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = path("huge.bin");
    { std::ofstream create(huge, std::ios::binary); }
    // 201 MiB is just over the 200 MB limit.
    fs::resize_file(huge, 201ull * 1024 * 1024);  // sparse: takes no disk space
    struct Case {
        std::string file;
        const char* text;
    };
    const Case cases[] = {
        {fifo, "the path does not name a regular file"},
        {"/dev/zero", "the path does not name a regular file"},
        {huge, "the file is too large to open (more than 200 MB)"},
    };
    // Both readers refuse these with the same texts.
    for (const Case& c : cases) {
        auto url = read_file_dataurl(c.file);
        ASSERT_FALSE(url.ok()) << c.file;
        EXPECT_EQ(url.error(), c.text) << c.file;
        auto text = read_file_string(c.file);
        ASSERT_FALSE(text.ok()) << c.file;
        EXPECT_EQ(text.error(), c.text) << c.file;
    }
}

TEST_F(FileCommands, UnreadableFileReportsPermissionError) {
    // Root can read files regardless of their permissions, so the check would not fail.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files regardless of their permissions";
    const auto file = path("secret.png");
    write(file, kPng);
    fs::permissions(file, fs::perms::none);
    EXPECT_EQ(read_file_dataurl(file).error(), platform::os_error_text(EACCES));
    // The same denial gives a fixed text from read_file_string but the system's text from the
    // other two calls.
    EXPECT_EQ(read_file_string(file).error(), "failed to open file");
    EXPECT_EQ(save_file_b64(file, "YWJj").error(), platform::os_error_text(EACCES));
}

TEST_F(FileCommands, ReadStringAnswersUtf8TextUnchanged) {
    const auto file = path("text.txt");
    // CRLF, multibyte UTF-8 and an embedded NUL all come back byte for byte.
    const std::string text = "line 1\r\nZeile 2: \xC3\xA4\xC3\xB6 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\n"s +
                             "nul\0inside"s;
    write(file, text);
    auto read_back = read_file_string(file);
    ASSERT_TRUE(read_back.ok());
    EXPECT_EQ(*read_back, text);
    write(file, "");
    EXPECT_EQ(*read_file_string(file), "");
}

TEST_F(FileCommands, ReadStringFailureTexts) {
    const auto latin1 = path("latin1.txt");
    write(latin1, "caf\xE9 cr\xE8me");
    // Latin-1 bytes are not valid UTF-8, so the file opens but reading fails.
    EXPECT_EQ(read_file_string(latin1).error(), "failed to read file");
    EXPECT_EQ(read_file_string(path("missing.txt")).error(), "failed to open file");
    // A folder opens but can't be read, so it gives "failed to read file", unlike
    // read_file_dataurl's EISDIR.
    EXPECT_EQ(read_file_string(m_dir.string()).error(), "failed to read file");
}

}  // namespace
}  // namespace lumecta::cmds
