/*
 * Parses REGEDIT4 text into a Hive that keeps each piece's source text beside its decoded meaning,
 * and writes it back. ParseHive cuts the text into physical lines, joins continued ones and hands
 * each logical line to ParseValue; bad input ends in Malformed, which throws. Unedited parts are
 * written back from their stored source, so a parsed and untouched hive comes out byte for byte.
 * AddKey leaves a new key's header empty and SetValue leaves a changed line's text empty, and that
 * emptiness is what makes FormatHive compose them anew.
 */
#include "platform/posix/regedit4.h"

#include "platform/errors.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace vardello {

namespace {

// Folds ASCII letters only, whatever the locale; bytes of other characters compare exactly, so
// names that differ in the case of a non-ASCII letter count as different.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Also strips carriage returns, which a text with mixed line ends can leave at either end. The
// result is a view into the caller's text and lives no longer than that text.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = LowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// 1 to 8 hex digits, as dword: and hex(N) hold them.
std::optional<std::uint32_t> ParseHex32(std::string_view digits) {
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        // Each digit takes four bits, so the limit of eight digits keeps the shift from losing
        // any: "1f" gives 1, then 16 + 15 = 31.
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

// Declared as not returning, which lets ParseQuoted end on a call to it without a return value.
[[noreturn]] void Malformed(std::size_t line) {
    throw ERegistryException(FormatMessage("Invalid registry file at line %s", std::to_string(line)));
}

// A quoted string starting at s[pos] == '"', with \\ and \" as its only escapes.
std::string ParseQuoted(std::string_view s, std::size_t& pos, std::size_t line) {
    std::string out;
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            pos = i + 1;
            return out;
        }
        if (c == '\\') {
            // Taking the escaped character here, past the test for a closing quote, is what keeps
            // \" from ending the string. A backslash before anything else, or at the end of the
            // text, is refused.
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) Malformed(line);
            c = s[++i];
        }
        out.push_back(c);
    }
    Malformed(line);
}

// What follows a value may be blanks and a comment, nothing else.
std::string_view WithoutComment(std::string_view s) {
    // Cuts at the first semicolon without regard to quotes, so a quoted string must be consumed
    // first and only its remainder passed in.
    if (auto at = s.find(';'); at != std::string_view::npos) s = s.substr(0, at);
    return Trim(s);
}

// Reads comma-separated bytes of one or two hex digits each. An empty list gives no bytes,
// "01,02," gives two, and both "01,,02" and a lone comma are malformed.
std::vector<std::uint8_t> ParseHexList(std::string_view list, std::size_t line) {
    std::vector<std::uint8_t> bytes;
    list = WithoutComment(list);
    if (list.empty()) return bytes;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = list.find(',', start);
        std::string_view token = Trim(list.substr(start, comma == std::string_view::npos ? list.npos : comma - start));
        bool last = comma == std::string_view::npos;
        if (token.empty()) {
            // Only the one after a final comma may be empty.
            if (!last || bytes.empty()) Malformed(line);
            break;
        }
        auto byte = token.size() <= 2 ? ParseHex32(token) : std::nullopt;
        if (!byte) Malformed(line);
        bytes.push_back(static_cast<std::uint8_t>(*byte));
        if (last) break;
        start = comma + 1;
    }
    return bytes;
}

// Expects trimmed, non-empty text that starts with a quote or @, as ParseHive ensures before the
// call; s[0] is read unchecked. The line number serves only the error message.
HiveValue ParseValue(std::string_view s, std::size_t line) {
    HiveValue value;
    std::size_t pos = 0;
    if (s[0] == '@') {
        pos = 1;
    } else {
        // On success pos is left just past the closing quote, where the search for the equals sign
        // goes on. For @ the name stays empty, which FormatValue turns back into @.
        value.Name = ParseQuoted(s, pos, line);
    }
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    if (pos >= s.size() || s[pos] != '=') Malformed(line);
    std::string_view data = Trim(s.substr(pos + 1));
    if (!data.empty() && data[0] == '"') {
        std::size_t end = 0;
        std::string text = ParseQuoted(data, end, line);
        if (!WithoutComment(data.substr(end)).empty()) Malformed(line);
        value.Type = REG_SZ;
        value.Data.assign(text.begin(), text.end());
        // The stored data carries the terminating zero that the quoted form leaves out; FitsQuoted
        // looks for it and FormatValue drops it again.
        value.Data.push_back(0);
    } else if (StartsWithIgnoringCase(data, "dword:")) {
        auto number = ParseHex32(WithoutComment(data.substr(6)));
        if (!number) Malformed(line);
        value.Type = REG_DWORD;
        value.Data = DwordData(*number);
    } else if (StartsWithIgnoringCase(data, "hex:")) {
        value.Type = REG_BINARY;
        value.Data = ParseHexList(data.substr(4), line);
    } else if (StartsWithIgnoringCase(data, "hex(")) {
        std::size_t close = data.find(')');
        // In "hex(2):" the parenthesis closes at index 5, so the type is the one character from
        // index 4 and the list starts at index 7. The bound is tested before the colon is read.
        if (close == std::string_view::npos || close + 1 >= data.size() || data[close + 1] != ':') Malformed(line);
        auto type = ParseHex32(data.substr(4, close - 4));
        if (!type) Malformed(line);
        value.Type = *type;
        value.Data = ParseHexList(data.substr(close + 2), line);
    } else {
        // Includes "=-", a deletion, which belongs in a patch, not in a hive.
        Malformed(line);
    }
    return value;
}

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Tells whether the quoted form would give the same bytes back: exactly one zero, at the end, and
// no line break, since a quoted string has to stay on one line. Other strings are written as hex
// with their type.
bool FitsQuoted(const HiveValue& value) {
    if (value.Type != REG_SZ || value.Data.empty() || value.Data.back() != 0) return false;
    return std::none_of(value.Data.begin(), value.Data.end() - 1,
                        [](std::uint8_t b) { return b == 0 || b == '\n' || b == '\r'; });
}

std::string FormatValue(const HiveValue& value, const std::string& lineEnd) {
    std::string out = value.Name.empty() ? "@=" : Quote(value.Name) + "=";
    char buffer[32];
    // The size is tested first because first<4>() needs four bytes to be there; a DWORD of another
    // length falls through to the hex form.
    if (value.Type == REG_DWORD && value.Data.size() == 4) {
        std::snprintf(buffer, sizeof buffer, "dword:%08x", DwordValue(std::span(value.Data).first<4>()));
        return out + buffer;
    }
    if (FitsQuoted(value)) return out + Quote(std::string(value.Data.begin(), value.Data.end() - 1));
    if (value.Type == REG_BINARY) {
        out += "hex:";
    } else {
        std::snprintf(buffer, sizeof buffer, "hex(%x):", value.Type);
        out += buffer;
    }
    // Continued lines keep each physical line within 80 columns.
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < value.Data.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", value.Data[i]);
        out += buffer;
        // Leaves before the comma and the wrap, so the last byte is followed by neither a comma
        // nor a continuation.
        if (i + 1 == value.Data.size()) break;
        out += ",";
        // Each byte adds three characters, so a line that passes 76 has at most 79 and the
        // backslash makes 80. A continued line holds two spaces and 25 bytes, 77 characters,
        // before its backslash. The first line also carries the name, and a long one can exceed
        // the width.
        if (out.size() - lineStart > 76) {
            out += "\\" + lineEnd;
            lineStart = out.size();
            out += "  ";
        }
    }
    return out;
}

bool EndsWithBlankLine(const std::string& text) {
    return text.ends_with("\n\n") || text.ends_with("\n\r\n");
}

}  // namespace

Hive ParseHive(const std::string& text) {
    Hive hive;
    std::size_t pos = 0;
    std::size_t lineNumber = 0;
    // One physical line: its source with the line end, and its content without it.
    auto nextLine = [&](std::string_view& raw, std::string_view& content) {
        // Text that ends in a line break yields no extra empty line after it.
        if (pos >= text.size()) return false;
        std::size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        raw = std::string_view(text).substr(pos, end - pos);
        content = raw;
        if (content.ends_with('\n')) content.remove_suffix(1);
        if (content.ends_with('\r')) content.remove_suffix(1);
        pos = end;
        ++lineNumber;
        return true;
    };

    std::string_view raw, content;
    if (!nextLine(raw, content) || Trim(content) != "REGEDIT4") Malformed(1);
    hive.Preamble = raw;
    // The first line alone decides the line end used for text composed later; lines kept from the
    // source retain their own.
    if (raw.ends_with("\r\n")) hive.LineEnd = "\r\n";

    while (nextLine(raw, content)) {
        std::string_view line = Trim(content);
        if (line.empty() || line[0] == ';') {
            if (hive.Keys.empty()) {
                hive.Preamble += raw;
            } else if (auto& lines = hive.Keys.back().Lines; !lines.empty() && !lines.back().Value) {
                // One entry per run, not per line: a file of blank lines costs no more than its size.
                lines.back().Text += raw;
            } else {
                lines.push_back({std::string(raw), std::nullopt});
            }
        } else if (line[0] == '[') {
            // At least one character must stand between the brackets, and nothing but blanks may
            // follow the closing one.
            if (line.size() < 3 || line.back() != ']' || line[1] == '-') Malformed(lineNumber);
            hive.Keys.push_back({std::string(line.substr(1, line.size() - 2)), std::string(raw), {}});
        } else if (line[0] == '"' || line[0] == '@') {
            if (hive.Keys.empty()) Malformed(lineNumber);
            std::size_t first = lineNumber;
            std::string source(raw);
            std::string logical(line);
            // The line is already trimmed, so a backslash followed by blanks still continues it.
            // The joined text drops each backslash and the next line's indent, while source keeps
            // the physical lines as they were.
            while (logical.ends_with('\\')) {
                logical.pop_back();
                if (!nextLine(raw, content)) Malformed(lineNumber);
                logical += Trim(content);
                source += raw;
            }
            // Errors in a continued value are reported at the line where it began, not where it
            // ended.
            hive.Keys.back().Lines.push_back({std::move(source), ParseValue(logical, first)});
        } else {
            Malformed(lineNumber);
        }
    }
    return hive;
}

std::string FormatHive(const Hive& hive) {
    const std::string& end = hive.LineEnd;
    std::string out = hive.Preamble.empty() ? "REGEDIT4" + end + end : hive.Preamble;
    // Text made anew never runs on from a last line that had no line end.
    auto startLine = [&] {
        if (!out.empty() && !out.ends_with('\n')) out += end;
    };
    for (const HiveKey& key : hive.Keys) {
        if (key.Header.empty()) {
            startLine();
            if (!EndsWithBlankLine(out)) out += end;
            out += "[" + key.Path + "]" + end;
        } else {
            out += key.Header;
        }
        for (const HiveLine& line : key.Lines) {
            if (!line.Text.empty()) {
                out += line.Text;
            } else {
                startLine();
                if (line.Value) out += FormatValue(*line.Value, end);
                out += end;
            }
        }
    }
    return out;
}

// A key also exists when only a subkey of it is listed: A is found through A\B, but not through
// AB, because the character after the prefix must be a backslash.
bool Hive::HasKey(const std::string& path) const {
    return std::any_of(Keys.begin(), Keys.end(), [&](const HiveKey& key) {
        std::string_view own = key.Path;
        return EqualsIgnoringCase(own, path) ||
               (own.size() > path.size() && own[path.size()] == '\\' && StartsWithIgnoringCase(own, path));
    });
}

// A path may have several sections and a section may repeat a name; the last match wins. The
// pointer refers into Keys, so changing the hive can invalidate it.
const HiveValue* Hive::FindValue(const std::string& path, const std::string& name) const {
    const HiveValue* found = nullptr;
    for (const HiveKey& key : Keys) {
        if (!EqualsIgnoringCase(key.Path, path)) continue;
        for (const HiveLine& line : key.Lines) {
            if (line.Value && EqualsIgnoringCase(line.Value->Name, name)) found = &*line.Value;
        }
    }
    return found;
}

// Does nothing when the key has a section of its own; one implied only by a subkey still gets its
// own.
void Hive::AddKey(const std::string& path) {
    bool own = std::any_of(Keys.begin(), Keys.end(), [&](const HiveKey& key) { return EqualsIgnoringCase(key.Path, path); });
    if (!own) Keys.push_back({path, "", {}});
}

// Replaces the last match, the same one FindValue returns; earlier duplicates stay as they are. A
// new value goes to the last section of that path, or to a new key at the end.
void Hive::SetValue(const std::string& path, HiveValue value) {
    HiveLine* found = nullptr;
    HiveKey* lastSection = nullptr;
    for (HiveKey& key : Keys) {
        if (!EqualsIgnoringCase(key.Path, path)) continue;
        lastSection = &key;
        for (HiveLine& line : key.Lines) {
            if (line.Value && EqualsIgnoringCase(line.Value->Name, value.Name)) found = &line;
        }
    }
    if (found) {
        value.Name = found->Value->Name;  // the registry keeps a name's spelling
        found->Value = std::move(value);
        // FormatHive prefers the stored text, so without clearing it the old value would be
        // written out.
        found->Text.clear();
        return;
    }
    if (!lastSection) {
        Keys.push_back({path, "", {}});
        lastSection = &Keys.back();
    }
    // After the last value, so blank lines and comments that close the section stay last.
    auto& lines = lastSection->Lines;
    auto lastValue = std::find_if(lines.rbegin(), lines.rend(), [](const HiveLine& l) { return l.Value.has_value(); });
    // The base of a reverse iterator is the place just after its element. With a value, a value
    // and a blank line, the new one lands at index 2; with no value at all it goes first in the
    // section.
    lines.insert(lastValue.base(), HiveLine{"", std::move(value)});
}

std::string RootKeyName(RegistryRoot root) {
    switch (root) {
        case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
        case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
        case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
        case HKEY_USERS: return "HKEY_USERS";
        case HKEY_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
    }
    return "HKEY_CURRENT_USER";
}

// Lowest byte first, whatever the host's byte order: 0x12345678 becomes 78 56 34 12. DwordValue is
// the inverse.
std::vector<std::uint8_t> DwordData(std::uint32_t value) {
    std::vector<std::uint8_t> data(4);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return data;
}

std::uint32_t DwordValue(std::span<const std::uint8_t, 4> data) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < data.size(); ++i) value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    return value;
}

}  // namespace vardello
