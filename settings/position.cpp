#include "settings/position.h"

#include "platform/errors.h"
#include "platform/placement.h"
#include "platform/registry.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <system_error>

namespace vardello {

void FormCreate(IPositionedWindow& window, const std::string& place) {
    try {
        TRegistry registry(place);
        registry.RootKey = HKEY_LOCAL_MACHINE;
        // Its answer is ignored: with no key open (another copy holding the lock past the
        // timeout included) the first read fails, which centres the window.
        registry.OpenKey(PositionKey, false);
        const int left = registry.ReadInteger(ScreenLeftName);
        window.SetLeft(left);
        const int top = registry.ReadInteger(ScreenTopName);
        // Closed on a screen that is gone: the window would open where nobody can reach it.
        if (const auto facts = window.ReachFacts(); facts && !Reachable(left, top, *facts)) {
            window.SetCentred();
            return;
        }
        window.SetTop(top);
    } catch (const Exception&) {  // the registry's refusals
        window.SetCentred();
    } catch (const std::bad_alloc&) {
        window.SetCentred();
    } catch (const std::system_error&) {  // a lock the system refused
        window.SetCentred();
    }
}

bool Reachable(int left, int top, const TReachFacts& facts) {
    // 64 bits: a stored corner may lie anywhere in the 32-bit range.
    const std::int64_t need = std::max(facts.TitleBarHeight, 1);
    const std::int64_t right = std::int64_t(left) + facts.OuterWidth;
    const std::int64_t bottom = std::int64_t(top) + facts.OuterHeight;
    for (const TRect& screen : facts.Screens) {
        const std::int64_t shownWidth =
            std::min<std::int64_t>(right, std::int64_t(screen.Left) + screen.Width) - std::max(left, screen.Left);
        const std::int64_t shownHeight =
            std::min<std::int64_t>(bottom, std::int64_t(screen.Top) + screen.Height) - std::max(top, screen.Top);
        if (shownWidth >= need && shownHeight >= need) return true;
    }
    return false;
}

void FormClose(const IPositionedWindow& window, const std::string& place) {
    TRegistry registry(place);
    registry.RootKey = HKEY_LOCAL_MACHINE;
    // Its answer is ignored: with no key open the first write fails and names "Screen Left".
    // The open key holds the lock across both writes, so the pair stored is this copy's alone.
    registry.OpenKey(PositionKey, true);
    registry.WriteInteger(ScreenLeftName, window.Left());
    registry.WriteInteger(ScreenTopName, window.Top());
}

Point CentredPosition(int screenWidth, int screenHeight, int outerWidth, int outerHeight) {
    // A negative corner becomes 0, so the title bar of a window larger than the screen shows.
    const TCorner at = PlaceWithin({0, 0, screenWidth, screenHeight}, outerWidth, outerHeight, 2);
    return {std::max(at.Left, 0), std::max(at.Top, 0)};
}

}  // namespace vardello
