#include "app/error_report.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "platform/errors.h"

namespace vardello {

bool ReportText(std::exception_ptr error, std::string& text) noexcept {
    try {
        try {
            std::rethrow_exception(error);
        } catch (const EAbort&) {
            return false;
        } catch (const std::bad_alloc&) {
            text = msg::OutOfMemory;
        } catch (const std::runtime_error& e) {
            text = e.what();
        } catch (const std::exception&) {
            // Not an error of input or resources but a bug of ours: the program ends, naming it.
            std::terminate();
        }
        text = WithFullStop(text);
    } catch (const std::bad_alloc&) {
        // No room left for the text: the box comes up empty rather than not at all.
        text.clear();
    }
    return true;
}

void RunReportable(const std::function<void()>& action, const std::function<void(std::exception_ptr)>& failed) noexcept {
    try {
        action();
    } catch (const std::bad_alloc&) {
        failed(std::current_exception());
    } catch (const std::runtime_error&) {
        failed(std::current_exception());
    } catch (const std::exception&) {
        std::terminate();
    }
}

}  // namespace vardello
