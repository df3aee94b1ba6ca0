#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common_result.h"
#include "utils/ocr/text_reader.h"

// Text recognition with the app's own Tesseract reading: a picture in (PNG, JPEG,
// BMP, ... bytes), regions of lines with their boxes and words out.
namespace lumecta::providers {

using service::Result;

struct Box {
    int left = 0, top = 0, width = 0, height = 0;
};

struct RecognisedWord {
    std::string text;
    Box box;
};

struct RecognisedLine {
    std::string text;
    Box box;
    std::vector<RecognisedWord> words;
};

struct RecognisedRegion {
    Box box;
    std::vector<RecognisedLine> lines;
};

struct Recognition {
    int image_width = 0, image_height = 0;
    std::vector<RecognisedRegion> regions;
};

class Recognizer {
public:
    // `instances` engines are made on demand and reused; each serves one picture at a time.
    Recognizer(std::string languages, std::string tessdata, int instances);
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    Result<Recognition> recognise(const std::string& image_bytes);

    // An engine of the pool, given back when the lease ends.
    class Lease {
    public:
        Lease(Recognizer& owner, ocr::TextReader* reader) : m_owner(owner), m_reader(reader) {}
        ~Lease() { m_owner.release(m_reader); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ocr::TextReader& operator*() const { return *m_reader; }
        ocr::TextReader* operator->() const { return m_reader; }

    private:
        Recognizer& m_owner;
        ocr::TextReader* m_reader;
    };
    // Waits for a free engine, making one while fewer than `instances` exist.
    Result<std::unique_ptr<Lease>> lease();

private:
    void release(ocr::TextReader* reader);

    std::string m_languages;
    std::string m_tessdata;
    int m_capacity;
    int m_created = 0;
    std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<std::unique_ptr<ocr::TextReader>> m_all;
    std::vector<ocr::TextReader*> m_idle;
};

// True when the text holds a CJK ideograph (used for the providers' language fields).
bool has_cjk(const std::string& text);

}  // namespace lumecta::providers
