#pragma once
// A walk down a tree of folders, one folder open at a time: the system reaches each folder from
// the one before (by descriptor where it can), so that a deep tree costs the same per folder as a
// shallow one, and no path longer than the system takes is ever needed to read one.

#include <memory>
#include <string>
#include <vector>

namespace vardello {

struct TFolderEntry {
    std::string name;
    bool folder = false;  // a folder that is no link; else a regular file or a link to one
    std::string error;    // when not empty: what it is cannot be told, and the system's reason
    bool operator<(const TFolderEntry& other) const { return name < other.name; }
};

class TFolderWalk {
public:
    // At the folder `root`; `error` says why it cannot be read (empty when it can).
    TFolderWalk(const std::string& root, std::string& error);
    ~TFolderWalk();
    TFolderWalk(const TFolderWalk&) = delete;
    TFolderWalk& operator=(const TFolderWalk&) = delete;

    // The current folder's regular files, links to regular files and folders (links to folders
    // and to nothing are not followed, other kinds are left out), in no order; an entry whose
    // kind cannot be asked comes with its error, never passed by in silence. `error` says why
    // the folder could not be read, or read to its end.
    std::vector<TFolderEntry> Read(std::string& error);
    // Into the current folder's sub-folder `name`, whose whole path is `path`; false, with the
    // system's reason, when it cannot be opened (the walk stays where it was).
    bool Enter(const std::string& name, const std::string& path, std::string& error);
    // Back to the folder the last Enter came from.
    void Leave();

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

}  // namespace vardello
