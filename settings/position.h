#pragma once
// The main window's position memory: restored when the window is made, stored when it closes,
// in "Screen Left" and "Screen Top" under the program's registry key.

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vardello {

struct TRect {
    int Left;
    int Top;
    int Width;
    int Height;
};

// What the window would cover at a stored corner, and where the screens are now.
struct TReachFacts {
    int OuterWidth;
    int OuterHeight;
    int TitleBarHeight;
    std::vector<TRect> Screens;
};

// What the memory needs of the window. Left and Top are the corner of the outer frame.
struct IPositionedWindow {
    virtual int Left() const = 0;
    virtual int Top() const = 0;
    virtual void SetLeft(int left) = 0;
    virtual void SetTop(int top) = 0;
    // Placed by CentredPosition when first shown, both coordinates replaced.
    virtual void SetCentred() = 0;
    // Without them every stored corner is restored as it is.
    virtual std::optional<TReachFacts> ReachFacts() const { return std::nullopt; }
    virtual ~IPositionedWindow() = default;
};

inline constexpr const char* PositionKey = "\\SOFTWARE\\Morlanth\\Vardello";
inline constexpr const char* ScreenLeftName = "Screen Left";
inline constexpr const char* ScreenTopName = "Screen Top";


// Restores the stored position from the registry at `place` (a TRegistry's); on any failure of
// the registry or of resources, or when the window would be out of reach there, it is centred
// instead, silently.
void FormCreate(IPositionedWindow& window, const std::string& place);

// Stores the window's current position, creating the key when missing.
// ERegistryException "Failed to set data for '%s'" names the value that could not be written;
// a "Screen Left" written before a failing "Screen Top" stays written.
void FormClose(const IPositionedWindow& window, const std::string& place);

struct Point {
    int X;
    int Y;
};

// Whether a window with its outer corner at (left, top) can be reached: some screen shows a piece
// of it at least a title bar's height high and wide.
bool Reachable(int left, int top, const TReachFacts& facts);

// The centred corner on the primary screen for a window of the given outer size; never negative.
Point CentredPosition(int screenWidth, int screenHeight, int outerWidth, int outerHeight);

}  // namespace vardello
