/*
 * Walks a string byte by byte, stepping over whole UTF-8 sequences, either to judge it or to copy
 * it with whatever a terminal could obey or fail to decode spelled out. Both public functions rest
 * on one sequence check, which returns a length to step by, or 0 for a byte that starts nothing
 * valid. No state is kept between calls.
 */
#include "cli/terminal_text.h"

namespace vardello {

namespace {

// The length of the UTF-8 sequence at text[i] when it is a well-formed one (no overlong form,
// no surrogate, nothing past U+10FFFF), else 0.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80 80 would be overlong and ED A0 80 would be the surrogate U+D800, so the second
        // byte's range narrows for these leads.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size test comes first, so a sequence cut off by the end of the text is never read past
    // it.
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return length;
}

void AppendHex(std::string& out, unsigned char c) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
}

}  // namespace

bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string ForTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Each continue here goes on with the for loop, not the switch.
        switch (c) {
            case '\033': out += "\\e"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            default: break;
        }
        const std::size_t length = c < 0x80 ? 0 : Utf8Length(text, i);
        // U+0080 to U+009F are the C1 controls, which some terminals obey as ESC sequences.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        // Only one bad byte is consumed, so the next is judged afresh: E2 82 41 becomes \xe2\x82A.
        if (length == 0 || c1) {
            AppendHex(out, c);
            ++i;
            if (c1) AppendHex(out, static_cast<unsigned char>(text[i++]));
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace vardello
