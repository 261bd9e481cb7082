#pragma once
// The closing sequence, the same for every way of closing and every front end: it runs once; the
// position is stored, unless told not to; then the window goes and the program ends.

#include <functional>

namespace vardello {

class TClosing {
public:
    // False when a close is already under way: the window stays as it is. `store` reports its own
    // failure; the window closes anyway, so the user can always quit.
    bool Run(bool storePosition, const std::function<void()>& store, const std::function<void()>& end);

private:
    bool closing_ = false;
};

}  // namespace vardello
