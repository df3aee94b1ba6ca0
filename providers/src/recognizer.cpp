#include "recognizer.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace lumecta::providers {

using service::make_error;

namespace {

std::string take_text(char* text) {
    if (text == nullptr) return {};
    std::string out(text);
    delete[] text;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\r')) out.pop_back();
    return out;
}

Box box_of(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
    int left = 0, top = 0, right = 0, bottom = 0;
    it.BoundingBox(level, &left, &top, &right, &bottom);
    return Box{left, top, right - left, bottom - top};
}

Box enclose(const Box& a, const Box& b) {
    if (a.width == 0 && a.height == 0) return b;
    int left = std::min(a.left, b.left), top = std::min(a.top, b.top);
    int right = std::max(a.left + a.width, b.left + b.width);
    int bottom = std::max(a.top + a.height, b.top + b.height);
    return Box{left, top, right - left, bottom - top};
}

// Tesseract separates Chinese characters with blanks; the providers' replies do not.
std::string join_cjk(const std::string& text) {
    auto cjk_ending_at = [&](std::size_t end) {
        return end >= 3 && static_cast<unsigned char>(text[end - 3]) >= 0xe4 &&
               static_cast<unsigned char>(text[end - 3]) <= 0xe9;
    };
    auto cjk_starting_at = [&](std::size_t start) {
        return start < text.size() && static_cast<unsigned char>(text[start]) >= 0xe4 &&
               static_cast<unsigned char>(text[start]) <= 0xe9;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' && cjk_ending_at(i) && cjk_starting_at(i + 1)) continue;
        out += text[i];
    }
    return out;
}

}  // namespace

bool has_cjk(const std::string& text) {
    for (char c : text) {
        unsigned char lead = static_cast<unsigned char>(c);
        // U+4E00..U+9FFF take three UTF-8 bytes with a lead byte E4..E9.
        if (lead >= 0xe4 && lead <= 0xe9) return true;
    }
    return false;
}

Recognizer::Recognizer(std::string languages, std::string tessdata, int instances)
    : m_languages(std::move(languages)), m_tessdata(std::move(tessdata)), m_capacity(instances) {}

Recognizer::~Recognizer() {
    for (auto& api : m_all) api->End();
}

Result<tesseract::TessBaseAPI*> Recognizer::acquire() {
    std::unique_lock lock(m_mutex);
    while (m_idle.empty() && m_created >= m_capacity) m_available.wait(lock);
    if (!m_idle.empty()) {
        auto* api = m_idle.back();
        m_idle.pop_back();
        return api;
    }
    ++m_created;
    lock.unlock();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    const char* datapath = m_tessdata.empty() ? nullptr : m_tessdata.c_str();
    if (api->Init(datapath, m_languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
        lock.lock();
        --m_created;
        m_available.notify_one();
        return make_error("Tesseract could not load the languages " + m_languages);
    }
    api->SetPageSegMode(tesseract::PSM_AUTO);
    lock.lock();
    m_all.push_back(std::move(api));
    return m_all.back().get();
}

void Recognizer::release(tesseract::TessBaseAPI* api) {
    api->Clear();
    std::lock_guard lock(m_mutex);
    m_idle.push_back(api);
    m_available.notify_one();
}

Result<Recognition> Recognizer::recognise(const std::string& image_bytes) {
    Pix* pix = pixReadMem(reinterpret_cast<const l_uint8*>(image_bytes.data()), image_bytes.size());
    if (pix == nullptr) return make_error("the picture could not be decoded");
    auto acquired = acquire();
    if (!acquired) {
        pixDestroy(&pix);
        return make_error(acquired.error());
    }
    tesseract::TessBaseAPI* api = acquired.value();
    Recognition recognition;
    recognition.image_width = static_cast<int>(pixGetWidth(pix));
    recognition.image_height = static_cast<int>(pixGetHeight(pix));
    api->SetImage(pix);
    bool recognised = api->Recognize(nullptr) == 0;
    if (recognised) {
        std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
        if (it) {
            do {
                if (it->Empty(tesseract::RIL_WORD)) continue;
                if (recognition.regions.empty() || it->IsAtBeginningOf(tesseract::RIL_PARA))
                    recognition.regions.emplace_back();
                RecognisedRegion& region = recognition.regions.back();
                if (region.lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                    RecognisedLine line;
                    line.text = join_cjk(take_text(it->GetUTF8Text(tesseract::RIL_TEXTLINE)));
                    line.box = box_of(*it, tesseract::RIL_TEXTLINE);
                    region.box = enclose(region.box, line.box);
                    region.lines.push_back(std::move(line));
                }
                std::string word = take_text(it->GetUTF8Text(tesseract::RIL_WORD));
                if (!word.empty()) region.lines.back().words.push_back({word, box_of(*it, tesseract::RIL_WORD)});
            } while (it->Next(tesseract::RIL_WORD));
        }
    }
    release(api);
    pixDestroy(&pix);
    if (!recognised) return make_error("recognition failed");
    // Lines made of blanks only carry nothing for the caller.
    for (auto& region : recognition.regions) {
        std::erase_if(region.lines, [](const RecognisedLine& line) {
            return line.text.find_first_not_of(" \t") == std::string::npos;
        });
    }
    std::erase_if(recognition.regions, [](const RecognisedRegion& region) { return region.lines.empty(); });
    return recognition;
}

}  // namespace lumecta::providers
