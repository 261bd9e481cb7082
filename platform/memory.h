#pragma once
// How the process's allocator is set up for a converter's short runs.

namespace vardello {

// Blocks of a few megabytes at most come from the heap and, once freed, are reused by the next
// block rather than handed back to the system and asked for again: an icon's read buffer,
// decoded image and written file are each about the image's size, and each new mapping of one
// costs a page fault for every 4 KB written to it. Called once at start; nothing where the
// system's allocator already reuses such blocks.
void ReuseFreedImageMemory();

}  // namespace vardello
