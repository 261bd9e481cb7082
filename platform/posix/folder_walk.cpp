#include "platform/folder_walk.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardello {

// The descriptor of the folder the walk is at; a sub-folder is opened from it, and ".." of a
// folder reached so (no link followed) is the folder it came from.
struct TFolderWalk::TState {
    int fd = -1;
};

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

}  // namespace

TFolderWalk::TFolderWalk(const std::string& root, std::string& error) : state_(std::make_unique<TState>()) {
    state_->fd = ::open(root.c_str(), kFolderFlags);
    error = state_->fd < 0 ? std::strerror(errno) : "";
}

TFolderWalk::~TFolderWalk() {
    if (state_->fd >= 0) ::close(state_->fd);
}

std::vector<TFolderEntry> TFolderWalk::Read(std::string& error) {
    std::vector<TFolderEntry> entries;
    error.clear();
    // The listing gets a descriptor of its own: closedir closes it, and the walk's stays.
    const int listing = ::openat(state_->fd, ".", kFolderFlags);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        error = std::strerror(errno);
        if (listing >= 0) ::close(listing);
        return entries;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        unsigned char type = entry->d_type;
        struct stat st {};
        if (type == DT_UNKNOWN) {
            if (::fstatat(state_->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) entries.push_back({name, false, std::strerror(errno)});
                errno = 0;
                continue;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        // A link counts as the file it names; a link to a folder, or to nothing, is not followed.
        if (type == DT_LNK) {
            if (::fstatat(state_->fd, name, &st, 0) != 0) {
                if (errno != ENOENT) entries.push_back({name, false, std::strerror(errno)});
                errno = 0;
                continue;
            }
            type = S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_REG || type == DT_DIR) entries.push_back({name, type == DT_DIR, {}});
        errno = 0;
    }
    if (errno != 0) error = std::strerror(errno);
    ::closedir(dir);
    return entries;
}

bool TFolderWalk::Enter(const std::string& name, const std::string&, std::string& error) {
    const int fd = ::openat(state_->fd, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    ::close(state_->fd);
    state_->fd = fd;
    return true;
}

void TFolderWalk::Leave() {
    const int parent = ::openat(state_->fd, "..", kFolderFlags);
    ::close(state_->fd);
    state_->fd = parent;
}

}  // namespace vardello
