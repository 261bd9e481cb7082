#pragma once
// An executable's icon group written as an icon file whole.

#include <vector>

#include "formats/exe_icons.h"
#include "platform/files.h"

namespace vardello {

// The icon file of every image of the group, each image's bytes as the executable holds them, in
// group order. The directory is rebuilt: each entry's size and bit count as the image's own
// header gives them (the group's entry where it cannot be read), its byte count and its offset
// as written. EInvalidGraphic "Icon image is not valid" for a group without images.
Bytes WholeGroupIconFile(const std::vector<ExeIconImage>& images);

}  // namespace vardello
