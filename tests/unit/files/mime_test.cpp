/*
 * Checks detect_mime, which names a content type from the leading bytes of a buffer, against small
 * hand-built headers for about forty formats. The helpers build those headers: with_size pads to a
 * byte offset, zip_entry writes a stored ZIP local entry, and ftyp writes an ISO media type box.
 * Other tests check that SVG text never gets an image type, that empty, unknown or truncated input
 * falls back to kUnknownMime, and that the table size stays within bounds.
 */
#include "utils/files/mime.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumecta::files {
namespace {

using namespace std::string_literals;

std::string with_size(std::string head, std::size_t size) {
    // Pads with NULs up to size and never truncates, so with_size("OggS", 28) is 28 bytes long and
    // the codec name appended after it starts at offset 28.
    head.resize(std::max(size, head.size()), '\0');
    return head;
}

// A stored (uncompressed) ZIP local file entry.
std::string zip_entry(const std::string& name, const std::string& data) {
    std::string out = "PK\x03\x04"s;
    // These are little-endian writers: le16(20) appends 0x14 and then 0x00, and le32 writes its
    // low half before its high half.
    auto le16 = [&out](unsigned v) { out += static_cast<char>(v & 0xFF); out += static_cast<char>(v >> 8); };
    auto le32 = [&](unsigned v) { le16(v & 0xFFFF); le16(v >> 16); };
    le16(20);  // version
    le16(0);   // flags
    le16(0);   // stored
    le32(0);   // time and date
    le32(0);   // crc (not checked by detection)
    // The compressed and uncompressed sizes are both the data length, because the entry is stored.
    le32(static_cast<unsigned>(data.size()));
    le32(static_cast<unsigned>(data.size()));
    le16(static_cast<unsigned>(name.size()));
    // There is no extra field, so the name and then the data follow the header directly.
    le16(0);
    return out + name + data;
}

// The literal is split so the hex escape cannot absorb the 'f' of "ftyp" (the same reason "\xFD"
// "7zXZ" and "\x7F" "ELF" are split below). The brand lands at offset 8.
std::string ftyp(const std::string& brand) { return "\0\0\0\x18" "ftyp"s + brand + "\0\0\0\0"s; }

TEST(Mime, RecognisesFormatsByLeadingBytes) {
    // This is the two letters plus 0x28 at offset 14. A later test shows that "BM" alone is not
    // enough to count as a bitmap.
    const std::string bmp_header = "BM"s + std::string(12, '\0') + "\x28\0\0\0"s;
    // The "ustar" magic sits at offset 257, right after the padded name.
    const std::string tar = with_size("file.txt", 257) + "ustar\0"s + std::string(300, '\0');
    // Several rows share a prefix and differ later on. The RIFF rows differ in the form type at
    // offset 8, the two 0xCAFEBABE rows in their second word, and the ZIP rows in their entry
    // names or in the content of the mimetype entry.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
        {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
        {"GIF87a\x01\0"s, "image/gif"},
        {"GIF89a\x01\0"s, "image/gif"},
        {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
        {bmp_header, "image/bmp"},
        {"II*\0\x08\0\0\0"s, "image/tiff"},
        {"MM\0*\0\0\0\x08"s, "image/tiff"},
        {"II*\0\x10\0\0\0CR\x02\0"s, "image/x-canon-cr2"},
        {"\0\0\x01\0\x01\0\x10\x10"s, "image/vnd.microsoft.icon"},
        {ftyp("heic"), "image/heif"},
        {ftyp("mif1"), "image/heif"},
        {ftyp("avif"), "image/avif"},
        {"%PDF-1.7\n"s, "application/pdf"},
        {zip_entry("hello.txt", "hi"), "application/zip"},
        {zip_entry("[Content_Types].xml", "<x/>") + zip_entry("word/document.xml", "<w/>"),
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {zip_entry("[Content_Types].xml", "<x/>") + zip_entry("xl/workbook.xml", "<w/>"),
         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {zip_entry("mimetype", "application/epub+zip"), "application/epub+zip"},
        {zip_entry("mimetype", "application/vnd.oasis.opendocument.text"),
         "application/vnd.oasis.opendocument.text"},
        {tar, "application/x-tar"},
        {"\x1F\x8B\x08\0"s, "application/gzip"},
        {"7z\xBC\xAF\x27\x1C\0\x04"s, "application/x-7z-compressed"},
        {"\xFD" "7zXZ\0\0"s, "application/x-xz"},
        {"Rar!\x1A\x07\x01\0"s, "application/vnd.rar"},
        {"SQLite format 3\0"s, "application/vnd.sqlite3"},
        {"\x7F" "ELF\x02\x01"s, "application/x-executable"},
        {"\0asm\x01\0\0\0"s, "application/wasm"},
        {"\xCA\xFE\xBA\xBE\0\0\0\x34"s, "application/java-vm"},
        {"\xCA\xFE\xBA\xBE\0\0\0\x02"s, "application/x-mach-binary"},
        {"wOF2\0\x01\0\0"s, "font/woff2"},
        {"\0\x01\0\0\0\x10"s, "font/ttf"},
        {"ID3\x04\0\0"s, "audio/mpeg"},
        {with_size("OggS", 28) + "OpusHead"s, "audio/opus"},
        {with_size("OggS", 28) + "\x01vorbis"s, "audio/ogg"},
        {"RIFF\x24\0\0\0WAVEfmt "s, "audio/x-wav"},
        {"fLaC\0\0\0\x22"s, "audio/x-flac"},
        {ftyp("M4A "), "audio/mp4"},
        {ftyp("isom"), "video/mp4"},
        {ftyp("qt  "), "video/quicktime"},
        {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
        {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"s, "video/x-matroska"},
        {"RIFF\x24\0\0\0AVI LIST"s, "video/x-msvideo"},
    };
    for (const auto& [content, type] : cases)
        EXPECT_EQ(detect_mime(content), type) << type;
}

TEST(Mime, SvgIsNeverAnImageType) {
    for (const std::string svg : {
             R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>)",
             "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
             "\xEF\xBB\xBF<svg/>",
             "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\"><svg/>",
             // Found by fuzzing: text with "ftyp" at offset 4 is not an ISO media file.
             "<svgftypavif", "<svgftypheic"}) {
        EXPECT_FALSE(detect_mime(svg).starts_with("image/")) << svg;
    }
}

// The inputs include a truncated PNG signature, "GIF8", and a RIFF header with no form type.
TEST(Mime, UnknownEmptyAndTruncatedContentIsOctetStream) {
    for (const std::string& content : {""s, "plain text"s, "\xFF"s, "\x89PNG"s, "BM"s,
                                      "BMW is a brand of cars"s, "RIFF\0\0\0\0"s, "GIF8"s}) {
        EXPECT_EQ(detect_mime(content), kUnknownMime) << content;
    }
}

TEST(Mime, TableHasAboutEightyFormats) {
    EXPECT_GE(mime_table_size(), 75u);
    EXPECT_LE(mime_table_size(), 90u);
}

}  // namespace
}  // namespace lumecta::files
