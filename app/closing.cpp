/*
 * Runs the optional store, then end; the flag set beforehand turns away re-entrant calls.
 */
#include "app/closing.h"

namespace vardello {

bool TClosing::Run(bool storePosition, const std::function<void()>& store, const std::function<void()>& end) {
    if (closing_) return false;
    closing_ = true;
    if (storePosition) store();
    end();
    return true;
}

}  // namespace vardello
