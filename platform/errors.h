#pragma once
// The error kinds of the program. Every failure is one of these, carrying the exact text that the
// error report shows; the kind only matters to the report for EAbort, which it never shows.

#include <stdexcept>
#include <string>

namespace vardello {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

#define VARDELLO_ERROR_KIND(Name, Base)                                   \
    class Name : public Base {                                            \
    public:                                                               \
        explicit Name(const std::string& message) : Base(message) {}      \
    };

VARDELLO_ERROR_KIND(EAbort, Exception)
VARDELLO_ERROR_KIND(EStreamError, Exception)
VARDELLO_ERROR_KIND(EFOpenError, EStreamError)
VARDELLO_ERROR_KIND(EFCreateError, EStreamError)
VARDELLO_ERROR_KIND(EReadError, EStreamError)
VARDELLO_ERROR_KIND(EWriteError, EStreamError)
VARDELLO_ERROR_KIND(EInvalidGraphic, Exception)
VARDELLO_ERROR_KIND(EInvalidOperation, Exception)
VARDELLO_ERROR_KIND(EOutOfResources, Exception)
VARDELLO_ERROR_KIND(EOutOfMemory, Exception)
VARDELLO_ERROR_KIND(ERegistryException, Exception)

#undef VARDELLO_ERROR_KIND

// "Cannot open file %s"-style texts: the one place where a path is put into a message.
std::string FormatMessage(const char* pattern, const std::string& argument);

// The error report's rule: a full stop is added after a non-empty text whose last character has
// a code above that of the full stop.
std::string WithFullStop(const std::string& message);

namespace msg {
inline constexpr const char* CannotOpenFile = "Cannot open file %s";
inline constexpr const char* CannotCreateFile = "Cannot create file %s";
inline constexpr const char* StreamRead = "Stream read error";
inline constexpr const char* StreamWrite = "Stream write error";
inline constexpr const char* MemoryStreamOutOfMemory = "Out of memory while expanding memory stream";
inline constexpr const char* IconInvalid = "Icon image is not valid";
inline constexpr const char* BitmapInvalid = "Bitmap image is not valid";
inline constexpr const char* CanvasNoDrawing = "Canvas does not allow drawing";
inline constexpr const char* OutOfMemory = "Out of memory";
inline constexpr const char* OutOfResources = "Out of system resources";
inline constexpr const char* RegGetDataFailed = "Failed to get data for '%s'";
inline constexpr const char* RegSetDataFailed = "Failed to set data for '%s'";
inline constexpr const char* RegInvalidType = "Invalid data type for '%s'";
}  // namespace msg

}  // namespace vardello
