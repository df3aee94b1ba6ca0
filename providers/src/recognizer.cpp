/*
 * Recognises a picture with a bounded pool of text-reading engines and groups the lines it reads
 * into regions. recognise decodes the bytes, leases an engine, reads lines with their words, then
 * starts a new region at each paragraph start and grows that region's box to enclose its lines.
 * lease and release share one mutex and condition variable, and a Lease hands its engine back
 * through release when it is destroyed.
 */
#include "recognizer.h"

#include "utils/ocr/picture_file.h"

namespace lumecta::providers {

using service::make_error;

namespace {

Box box_of(const ocr::TextBox& box) { return Box{box.left, box.top, box.width, box.height}; }

// A box with zero width and height counts as empty, so the first line is taken as it is. For
// example, a={10,20,30,5} and b={5,22,10,10} give right 40 and bottom 32, so the result is
// {5,20,35,12}.
Box enclose(const Box& a, const Box& b) {
    if (a.width == 0 && a.height == 0) return b;
    int left = std::min(a.left, b.left), top = std::min(a.top, b.top);
    int right = std::max(a.left + a.width, b.left + b.width);
    int bottom = std::max(a.top + a.height, b.top + b.height);
    return Box{left, top, right - left, bottom - top};
}

}  // namespace

// Only lead bytes are tested, and continuation bytes are not checked.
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

Recognizer::~Recognizer() = default;

Result<std::unique_ptr<Recognizer::Lease>> Recognizer::lease() {
    std::unique_lock lock(m_mutex);
    while (m_idle.empty() && m_created >= m_capacity) m_available.wait(lock);
    if (!m_idle.empty()) {
        auto* reader = m_idle.back();
        m_idle.pop_back();
        return std::make_unique<Lease>(*this, reader);
    }
    // The slot is counted before unlocking so no other caller overfills the pool while the slow
    // load runs outside the lock.
    ++m_created;
    lock.unlock();
    auto reader = ocr::TextReader::load(m_languages, m_tessdata);
    lock.lock();
    // On failure the slot is given back and one waiter is woken so it can try to make an engine
    // itself.
    if (!reader) {
        --m_created;
        m_available.notify_one();
        return make_error(reader.error());
    }
    // m_all owns every engine. A new engine goes straight to its caller, not through m_idle.
    m_all.push_back(std::move(reader.value()));
    return std::make_unique<Lease>(*this, m_all.back().get());
}

void Recognizer::release(ocr::TextReader* reader) {
    std::lock_guard lock(m_mutex);
    m_idle.push_back(reader);
    m_available.notify_one();
}

Result<Recognition> Recognizer::recognise(const std::string& image_bytes) {
    auto picture = ocr::decode_picture(image_bytes);
    if (!picture) return make_error(picture.error());
    // Decoding comes first, so a bad picture fails without taking an engine.
    auto engine = lease();
    if (!engine) return make_error(engine.error());
    ocr::ReadOptions options;
    options.with_words = true;
    auto page = (**engine)->read(picture->get(), options);
    if (!page) return make_error(page.error());

    Recognition recognition;
    recognition.image_width = page->width;
    recognition.image_height = page->height;
    for (auto& line : page->lines) {
        // Lines made of blanks only carry nothing for the caller.
        if (line.text.find_first_not_of(" \t") == std::string::npos) continue;
        // The first kept line opens a region even without a paragraph mark.
        if (recognition.regions.empty() || line.starts_paragraph) recognition.regions.emplace_back();
        RecognisedRegion& region = recognition.regions.back();
        RecognisedLine out{std::move(line.text), box_of(line.box), {}};
        for (auto& word : line.words) out.words.push_back({std::move(word.text), box_of(word.box)});
        region.box = enclose(region.box, out.box);
        region.lines.push_back(std::move(out));
    }
    return recognition;
}

}  // namespace lumecta::providers
