#pragma once
// The system's reasons of a failure, asked again after the fact for the converter's messages (the
// exceptions keep the window's texts): why a file cannot be opened, why one cannot be created,
// what a short write's errno says. Empty when there is none to give.

#include <string>

namespace vardello {

std::string OpenReason(const std::string& path);
std::string CreateReason(const std::string& path);
std::string WriteReason(int error);

}  // namespace vardello
