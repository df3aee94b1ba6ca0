/*
 * Identifies a file's type from its leading bytes and builds a data URL from it. detect_mime walks
 * kTable in order and returns the type of the first entry whose matcher accepts the content, else
 * kUnknownMime. Most matchers compare bytes at fixed offsets through has and has_any, which fail
 * rather than read past a short buffer. Helpers look inside ISO base media, RIFF and ZIP
 * structure. data_url_of joins the detected type with the Base64 text of the whole content.
 */
#include "utils/files/mime.h"

#include <array>
#include <cstdint>
#include <initializer_list>

#include "common/base64.h"

namespace lumecta::files {

namespace {

using Content = std::string_view;

// True when `content` holds `magic` at `offset`. Magic strings are written as
// string literals with escapes, so they may contain NUL bytes; the length is
// passed through string_view literals (`sv`) to keep those bytes.
bool has(Content content, std::size_t offset, std::string_view magic) {
    // The size test comes first so substr never starts past the end; with 3 bytes of content,
    // has(c, 2, "ab") needs 4 and returns false.
    return content.size() >= offset + magic.size() && content.substr(offset, magic.size()) == magic;
}

bool has_any(Content content, std::size_t offset, std::initializer_list<std::string_view> magics) {
    // Stops at the first magic that matches; an empty list gives false.
    for (auto magic : magics)
        if (has(content, offset, magic))
            return true;
    return false;
}

// Little-endian with no bounds check, so callers must have checked the size; bytes 34 12 give
// 0x1234.
std::uint16_t le16(Content content, std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(content[offset]) |
                                      (static_cast<unsigned char>(content[offset + 1]) << 8));
}

// Two le16 reads, the second shifted up 16 bits: bytes 01 02 03 04 give 0x04030201.
std::uint32_t le32(Content content, std::size_t offset) {
    return static_cast<std::uint32_t>(le16(content, offset)) |
           (static_cast<std::uint32_t>(le16(content, offset + 2)) << 16);
}

std::uint32_t be32(Content content, std::size_t offset) {
    // Big-endian: each byte pushes the earlier ones up 8 bits, so 00 00 00 18 gives 24.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(content[offset + i]);
    return value;
}

using namespace std::string_view_literals;

// ISO base media files (MP4, QuickTime, HEIF, AVIF) open with an `ftyp` box
// whose major brand names the format. The box is small; requiring a plausible
// size keeps text that happens to hold "ftyp" at offset 4 (say "<svgftypavif")
// from passing as a picture.
bool ftyp_box(Content content) {
    if (!has(content, 4, "ftyp"))
        return false;
    // Reading offset 0 is in range because the has call above already required 8 bytes; the box
    // size must be between 12 and 4096.
    const std::uint32_t size = be32(content, 0);
    return size >= 12 && size <= 4096;
}

bool ftyp_brand(Content content, std::initializer_list<std::string_view> brands) {
    // Each brand is compared at offset 8, right after "ftyp"; a three-character brand such as
    // "3gp" matches as a prefix of the four bytes there.
    return ftyp_box(content) && has_any(content, 8, brands);
}

bool riff(Content content, std::string_view form) {
    // The four bytes between the two checks are not examined.
    return has(content, 0, "RIFF") && has(content, 8, form);
}

// Office Open XML packages are ZIP files told apart by their part names. The
// local file headers are walked from the start (bounded, since the parts that
// decide usually come first) looking for a name under `folder`.
bool zip_has_part_under(Content content, std::string_view folder) {
    constexpr std::string_view kLocalHeader = "PK\x03\x04"sv;
    // At most 64 headers are visited, so a long archive is never walked to its end.
    constexpr std::size_t kMaxEntries = 64;
    constexpr std::size_t kFixedHeader = 30;
    std::size_t offset = 0;
    for (std::size_t entry = 0; entry < kMaxEntries; ++entry) {
        // Both the signature and the 30-byte fixed header must fit before the le16 and le32 reads
        // at offsets 6 to 29 from offset.
        if (!has(content, offset, kLocalHeader) || content.size() < offset + kFixedHeader)
            return false;
        const std::uint16_t flags = le16(content, offset + 6);
        const std::uint32_t compressed = le32(content, offset + 18);
        const std::uint16_t name_length = le16(content, offset + 26);
        const std::uint16_t extra_length = le16(content, offset + 28);
        const std::size_t name_at = offset + kFixedHeader;
        // The whole name must lie inside the content before it is compared.
        if (content.size() < name_at + name_length)
            return false;
        // A prefix test on the entry name: "word/document.xml" matches the folder "word/".
        if (content.substr(name_at, name_length).starts_with(folder))
            return true;
        const std::size_t data_at = name_at + name_length + extra_length;
        if (flags & 0x08) {
            // The size follows the data in a descriptor: look for the next header.
            const std::size_t next = content.find(kLocalHeader, data_at);
            if (next == Content::npos)
                return false;
            offset = next;
        } else {
            // The next header follows the data; an entry at 0 with a 9-byte name, no extra field
            // and 100 compressed bytes leads to the next at 30 + 9 + 0 + 100 = 139.
            offset = data_at + compressed;
        }
    }
    // Reaching the entry limit without a match counts as no match.
    return false;
}

// Accepts three signatures at offset 0, but zip_has_part_under walks only from the first, so the
// Office entries need that one.
bool zip(Content c) { return has_any(c, 0, {"PK\x03\x04"sv, "PK\x05\x06"sv, "PK\x07\x08"sv}); }

// ZIP containers that declare their type in a stored first entry `mimetype`.
bool zip_mimetype(Content c, std::string_view type) {
    // With the first entry's fixed 30-byte header, its name starts at 30; "mimetype" is 8 bytes,
    // so with no extra field the stored content starts at 38.
    return has(c, 0, "PK\x03\x04"sv) && has(c, 30, "mimetype") && has(c, 38, type);
}

// "BM" alone is common at the start of text; a real bitmap also carries one of
// the known DIB header sizes at offset 14.
bool bmp(Content c) {
    // 18 bytes are required so that le32 at offset 14 stays inside the content.
    if (!has(c, 0, "BM") || c.size() < 18)
        return false;
    switch (le32(c, 14)) {
    case 12: case 40: case 52: case 56: case 64: case 108: case 124:
        return true;
    default:
        return false;
    }
}

// Java class files and Mach-O universal binaries share CA FE BA BE; a universal
// binary follows it with a small architecture count, a class file with its
// version numbers (45 and above as a 32-bit value).
bool java_class(Content c) { return has(c, 0, "\xCA\xFE\xBA\xBE"sv) && c.size() >= 8 && be32(c, 4) > 30; }

// Shares its four-byte signature with java_class and splits on the same be32 at offset 4: 30 or
// less lands here, more goes to java_class, so the two never both match.
bool mach_o(Content c) {
    if (has_any(c, 0, {"\xFE\xED\xFA\xCE"sv, "\xFE\xED\xFA\xCF"sv, "\xCE\xFA\xED\xFE"sv,
                       "\xCF\xFA\xED\xFE"sv}))
        return true;
    return has(c, 0, "\xCA\xFE\xBA\xBE"sv) && c.size() >= 8 && be32(c, 4) <= 30;
}

bool webm(Content c) {
    // Searches for "webm" only within the first 64 bytes; substr clamps on shorter content.
    return has(c, 0, "\x1A\x45\xDF\xA3"sv) && c.substr(0, 64).find("webm") != Content::npos;
}

// The captureless lambdas in kTable convert to this plain function pointer.
struct MimeEntry {
    std::string_view type;
    bool (*matches)(Content);
};

// First match wins: keep specific formats ahead of the generic containers.
const std::array kTable = std::to_array<MimeEntry>({
    // Pictures.
    {"image/jpeg", [](Content c) { return has(c, 0, "\xFF\xD8\xFF"sv); }},
    {"image/png", [](Content c) { return has(c, 0, "\x89PNG\r\n\x1A\n"sv); }},
    {"image/gif", [](Content c) { return has_any(c, 0, {"GIF87a", "GIF89a"}); }},
    {"image/webp", [](Content c) { return riff(c, "WEBP"); }},
    {"image/x-canon-cr2", [](Content c) { return has(c, 0, "II*\0\x10\0\0\0CR"sv); }},
    {"image/tiff", [](Content c) { return has_any(c, 0, {"II*\0"sv, "MM\0*"sv}); }},
    {"image/bmp", bmp},
    {"image/vnd.microsoft.icon", [](Content c) { return has(c, 0, "\0\0\x01\0"sv); }},
    {"image/avif", [](Content c) { return ftyp_brand(c, {"avif", "avis"}); }},
    {"image/heif", [](Content c) {
         // Any of ten brands, each compared at offset 8.
         return ftyp_brand(c, {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs",
                               "mif1", "msf1"});
     }},
    {"image/jp2", [](Content c) { return has(c, 0, "\0\0\0\x0CjP  \r\n\x87\n"sv); }},
    {"image/jxl", [](Content c) {
         // Two alternative signatures: a two-byte one and a twelve-byte box, both at offset 0.
         return has(c, 0, "\xFF\x0A"sv) || has(c, 0, "\0\0\0\x0CJXL \r\n\x87\n"sv);
     }},
    {"image/vnd.ms-photo", [](Content c) { return has(c, 0, "II\xBC"sv); }},
    {"image/vnd.adobe.photoshop", [](Content c) { return has(c, 0, "8BPS"); }},
    {"image/x-icns", [](Content c) { return has(c, 0, "icns"); }},
    {"image/x-xcf", [](Content c) { return has(c, 0, "gimp xcf "); }},
    {"image/vnd.djvu", [](Content c) { return has(c, 0, "AT&TFORM") && has(c, 12, "DJV"); }},
    {"image/x-exr", [](Content c) { return has(c, 0, "\x76\x2F\x31\x01"sv); }},
    {"image/qoi", [](Content c) { return has(c, 0, "qoif"); }},

    // Documents.
    {"application/pdf", [](Content c) { return has(c, 0, "%PDF-"); }},
    {"application/postscript", [](Content c) { return has(c, 0, "%!PS"); }},
    {"application/rtf", [](Content c) { return has(c, 0, "{\\rtf"); }},
    {"application/epub+zip", [](Content c) { return zip_mimetype(c, "application/epub+zip"); }},
    {"application/vnd.oasis.opendocument.text",
     [](Content c) { return zip_mimetype(c, "application/vnd.oasis.opendocument.text"); }},
    {"application/vnd.oasis.opendocument.spreadsheet",
     [](Content c) { return zip_mimetype(c, "application/vnd.oasis.opendocument.spreadsheet"); }},
    {"application/vnd.oasis.opendocument.presentation",
     [](Content c) { return zip_mimetype(c, "application/vnd.oasis.opendocument.presentation"); }},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     [](Content c) { return zip(c) && zip_has_part_under(c, "word/"); }},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
     [](Content c) { return zip(c) && zip_has_part_under(c, "xl/"); }},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation",
     [](Content c) { return zip(c) && zip_has_part_under(c, "ppt/"); }},
    {"application/x-ole-storage", [](Content c) { return has(c, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv); }},
    {"application/vnd.ms-htmlhelp", [](Content c) { return has(c, 0, "ITSF"); }},

    // Archives and compressed data.
    {"application/zip", zip},
    {"application/x-tar", [](Content c) { return has(c, 257, "ustar"); }},
    {"application/vnd.rar", [](Content c) { return has_any(c, 0, {"Rar!\x1A\x07\x00"sv, "Rar!\x1A\x07\x01\x00"sv}); }},
    {"application/gzip", [](Content c) { return has(c, 0, "\x1F\x8B\x08"sv); }},
    {"application/x-bzip2", [](Content c) { return has(c, 0, "BZh"); }},
    {"application/x-7z-compressed", [](Content c) { return has(c, 0, "7z\xBC\xAF\x27\x1C"sv); }},
    {"application/x-xz", [](Content c) { return has(c, 0, "\xFD" "7zXZ\0"sv); }},
    {"application/zstd", [](Content c) { return has(c, 0, "\x28\xB5\x2F\xFD"sv); }},
    {"application/x-lzip", [](Content c) { return has(c, 0, "LZIP"); }},
    {"application/x-lz4", [](Content c) { return has(c, 0, "\x04\x22\x4D\x18"sv); }},
    {"application/x-compress", [](Content c) { return has_any(c, 0, {"\x1F\x9D"sv, "\x1F\xA0"sv}); }},
    {"application/vnd.debian.binary-package", [](Content c) { return has(c, 0, "!<arch>\ndebian-binary"); }},
    {"application/x-unix-archive", [](Content c) { return has(c, 0, "!<arch>\n"); }},
    {"application/x-rpm", [](Content c) { return has(c, 0, "\xED\xAB\xEE\xDB"sv); }},
    {"application/vnd.ms-cab-compressed", [](Content c) { return has_any(c, 0, {"MSCF\0\0\0\0"sv, "ISc("}); }},
    {"application/x-cpio", [](Content c) {
         // Three text signatures, then one two-byte signature listed in both byte orders.
         return has_any(c, 0, {"070707", "070701", "070702", "\xC7\x71"sv, "\x71\xC7"sv});
     }},
    {"application/x-iso9660-image", [](Content c) { return has(c, 32769, "CD001"); }},
    {"application/vnd.sqlite3", [](Content c) { return has(c, 0, "SQLite format 3\0"sv); }},

    // Programs and binary formats.
    {"application/vnd.microsoft.portable-executable", [](Content c) { return has(c, 0, "MZ"); }},
    {"application/x-executable", [](Content c) { return has(c, 0, "\x7F" "ELF"sv); }},
    {"application/x-mach-binary", mach_o},
    {"application/java-vm", java_class},
    {"application/wasm", [](Content c) { return has(c, 0, "\0asm"sv); }},
    {"application/vnd.android.dex", [](Content c) { return has(c, 0, "dex\n"); }},
    {"application/x-google-chrome-extension", [](Content c) { return has(c, 0, "Cr24"); }},
    {"application/x-shockwave-flash", [](Content c) { return has_any(c, 0, {"CWS", "FWS", "ZWS"}); }},
    {"application/dicom", [](Content c) { return has(c, 128, "DICM"); }},

    // Fonts.
    {"font/woff", [](Content c) { return has(c, 0, "wOFF"); }},
    {"font/woff2", [](Content c) { return has(c, 0, "wOF2"); }},
    {"font/ttf", [](Content c) { return has(c, 0, "\0\x01\0\0\0"sv); }},
    {"font/otf", [](Content c) { return has(c, 0, "OTTO"); }},
    {"font/collection", [](Content c) { return has(c, 0, "ttcf"); }},
    {"application/vnd.ms-fontobject", [](Content c) { return has(c, 34, "LP") && c.size() >= 36; }},

    // Sound.
    {"audio/midi", [](Content c) { return has(c, 0, "MThd"); }},
    {"audio/mpeg", [](Content c) {
         // An ID3 tag, or one of three two-byte starts.
         return has(c, 0, "ID3") || has_any(c, 0, {"\xFF\xFB"sv, "\xFF\xF3"sv, "\xFF\xF2"sv});
     }},
    {"audio/aac", [](Content c) { return has_any(c, 0, {"\xFF\xF1"sv, "\xFF\xF9"sv}); }},
    {"audio/mp4", [](Content c) { return ftyp_brand(c, {"M4A ", "M4B ", "M4P "}); }},
    {"audio/opus", [](Content c) { return has(c, 0, "OggS") && has(c, 28, "OpusHead"); }},
    {"audio/ogg", [](Content c) { return has(c, 0, "OggS"); }},
    {"audio/x-flac", [](Content c) { return has(c, 0, "fLaC"); }},
    {"audio/x-wav", [](Content c) { return riff(c, "WAVE"); }},
    {"audio/amr", [](Content c) { return has(c, 0, "#!AMR"); }},
    {"audio/x-aiff", [](Content c) { return has(c, 0, "FORM") && has_any(c, 8, {"AIFF", "AIFC"}); }},
    {"audio/x-ape", [](Content c) { return has(c, 0, "MAC "); }},

    // Video.
    {"video/x-m4v", [](Content c) { return ftyp_brand(c, {"M4V ", "M4VH", "M4VP"}); }},
    {"video/quicktime", [](Content c) { return ftyp_brand(c, {"qt  "}) || has(c, 4, "moov"); }},
    {"video/3gpp", [](Content c) { return ftyp_brand(c, {"3gp"}); }},
    {"video/mp4", [](Content c) { return ftyp_box(c) && c.size() >= 12; }},
    {"video/webm", webm},
    {"video/x-matroska", [](Content c) { return has(c, 0, "\x1A\x45\xDF\xA3"sv); }},
    {"video/x-msvideo", [](Content c) { return riff(c, "AVI "); }},
    {"video/x-ms-asf", [](Content c) { return has(c, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv); }},
    {"video/mpeg", [](Content c) { return has_any(c, 0, {"\0\0\x01\xBA"sv, "\0\0\x01\xB3"sv}); }},
    {"video/x-flv", [](Content c) { return has(c, 0, "FLV\x01"); }},
});

}  // namespace

std::string_view detect_mime(std::string_view content) {
    // Scanning stops at the first match, so table order settles overlaps. The CR2 entry precedes
    // TIFF, Opus precedes Ogg, and WebM precedes Matroska. The Debian package precedes the plain
    // "!<arch>" archive, and the Office and OpenDocument entries precede application/zip. The
    // AVIF, HEIF, audio M4A, M4V, QuickTime and 3GP brands all precede the catch-all video/mp4.
    for (const auto& entry : kTable)
        if (entry.matches(content))
            return entry.type;
    // Content no entry accepts, including empty content, gets kUnknownMime, since every matcher
    // checks bounds through has.
    return kUnknownMime;
}

// Gives the number of entries in kTable.
std::size_t mime_table_size() { return kTable.size(); }

std::string data_url_of(std::string_view content) {
    const std::string_view type = detect_mime(content);
    constexpr std::string_view kData = "data:";
    constexpr std::string_view kBase64 = ";base64,";
    std::string url;
    // Reserves the whole URL at once, for "data:", the type, ";base64," and the encoded text; with
    // a PNG the fixed part is 5 + 9 + 8 = 22 characters before the Base64 text.
    url.reserve(kData.size() + type.size() + kBase64.size() + base64_encoded_size(content.size()));
    url += kData;
    url += type;
    url += kBase64;
    base64_encode_append(content, url);
    return url;
}

}  // namespace lumecta::files
