#pragma once
// UTF-8 as the program reads it from files, the command line and the hand-over of a second start.
#include <cstddef>
#include <string>
#include <string_view>

namespace marco {

// Decodes the sequence at `i`: gives its length and code point, or 0 when the bytes there are not
// valid UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
size_t decodificar_utf8(std::string_view s, size_t i, char32_t& cp);

bool utf8_valido(std::string_view s);

// Replaces every byte that does not begin a valid sequence with U+FFFD.
std::string utf8_con_reemplazo(std::string_view bytes);

}  // namespace marco
