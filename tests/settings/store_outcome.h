#pragma once
// The store of a window's position as the tests of the position memory see it.

#include <string>

#include "platform/errors.h"
#include "settings/position.h"

namespace vardello::test {

// The store's error text for a window at (left, top), or "" when it worked.
template <typename Window>
std::string StoreOutcome(int left, int top, const std::string& hive) {
    Window window;
    window.left = left;
    window.top = top;
    try {
        FormClose(window, hive);
    } catch (const ERegistryException& e) {
        return e.Message();
    }
    return "";
}

}  // namespace vardello::test
