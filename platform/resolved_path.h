#pragma once
// Where a path leads once every link in it is followed, as the system resolves it.

#include <string>

namespace vardello {

// The absolute path of what `path` names, every link followed (the last one too); empty when
// nothing is there or the system cannot say.
std::string ResolvedPath(const std::string& path);

}  // namespace vardello
