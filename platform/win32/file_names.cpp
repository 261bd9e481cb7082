#include "platform/file_names.h"

#include "platform/win32/system.h"

namespace vardello {

namespace {

bool LeadByte(char c) { return ::IsDBCSLeadByte(static_cast<BYTE>(c)) != 0; }

}  // namespace

bool IsPathDelimiter(char c) { return c == '\\' || c == ':'; }

// From the front: only there is it known which bytes are the second of a double-byte character.
// Under the UTF-8 code page no byte is a lead byte, and UTF-8 never holds a delimiter's byte inside
// a character.
std::size_t LastDelimiter(std::string_view path) {
    std::size_t last = std::string_view::npos;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (IsPathDelimiter(path[i]))
            last = i;
        else if (LeadByte(path[i]))
            ++i;
    }
    return last;
}

const char kPathSeparator = '\\';

std::size_t CharacterStart(std::string_view text, std::size_t end) {
    if (::GetACP() == CP_UTF8) return Utf8CharacterStart(text, end);
    std::size_t start = 0;
    for (std::size_t i = 0; i < end; i += LeadByte(text[i]) && i + 1 < end ? 2 : 1) start = i;
    return start;
}

std::filesystem::path PathOf(const std::string& name) {
    if (name.empty()) return {};
    const int length = ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), length);
    return wide;
}

std::string NameOf(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) return {};
    const int length = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string name(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), name.data(), length, nullptr, nullptr);
    return name;
}

std::string CommandLinePath(std::string argument) {
    if (argument.starts_with("\\\\?\\")) return argument;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        if (argument[i] == '/')
            argument[i] = '\\';
        else if (LeadByte(argument[i]))
            ++i;
    }
    return argument;
}

}  // namespace vardello
