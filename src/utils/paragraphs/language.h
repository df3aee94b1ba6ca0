#pragma once

#include <string>
#include <string_view>

namespace lumecta::paragraphs {

// The language identifier of the paragraph builder, the same as the views': the ISO
// 639-3 code of a text, decided by which script's characters it holds most of (ties
// go to the script listed first), with trigram statistics where one script is written
// in several languages the identifier may answer. Texts shorter than 10 UTF-16 code
// units and texts without any letter of a known script are "und"; only the first 2048
// code units are looked at.
//
// The scripts, their order and the trigram models come from script_table.json, which
// the views' unit tests derive from the views' own identifier, so that both sides
// answer the same code for the same text.
std::string identify_language(std::u16string_view text);

// The identifier's code for a provider's language code: "zh" gives "cmn", "ja" "jpn",
// "ko" "kor", anything else "en". Regional variants ("zh-CHS", "ja_JP") count by their
// primary subtag, in any letter case.
std::string map_provider_language(std::string_view code);

}  // namespace lumecta::paragraphs
