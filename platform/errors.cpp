#include "platform/errors.h"

#include <cstring>

namespace vardello {

std::string FormatMessage(const char* pattern, const std::string& argument) {
    std::string text(pattern);
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, argument);
    return text;
}

std::string WithFullStop(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

}  // namespace vardello
