#include "platform/folder_walk.h"

#include <filesystem>
#include <system_error>

#include "platform/file_names.h"
#include "platform/win32/system.h"

namespace vardello {

// Windows reaches a folder by its path: the walk keeps the path of the folder it is at.
struct TFolderWalk::TState {
    std::vector<std::string> paths;
};

TFolderWalk::TFolderWalk(const std::string& root, std::string& error) : state_(std::make_unique<TState>()) {
    std::error_code ec;
    error = std::filesystem::is_directory(PathOf(root), ec) ? ""
                                                            : (ec ? ec : std::make_error_code(std::errc::not_a_directory)).message();
    state_->paths.push_back(root);
}

TFolderWalk::~TFolderWalk() = default;

std::vector<TFolderEntry> TFolderWalk::Read(std::string& error) {
    namespace fs = std::filesystem;
    std::vector<TFolderEntry> entries;
    std::error_code ec;
    const fs::path folder = PathOf(state_->paths.back());
    // Past MAX_PATH the system's find functions take a path only in its \\?\ form (Wine's then
    // lists another folder): such a folder is reported, not read.
    if (folder.native().size() + 2 >= MAX_PATH && folder.native().rfind(L"\\\\?\\", 0) != 0) {
        error = std::make_error_code(std::errc::filename_too_long).message();
        return entries;
    }
    fs::directory_iterator it(folder, ec);
    error = ec ? ec.message() : "";
    if (ec) return entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        std::error_code typeError;
        const bool link = it->is_symlink(typeError);
        const std::string name = NameOf(it->path().filename());
        if (it->is_regular_file(typeError))
            entries.push_back({name, false, {}});
        else if (!link && it->is_directory(typeError))
            entries.push_back({name, true, {}});
        // A link to nothing is no file; what cannot even be told a file or a folder is said.
        else if (typeError && typeError != std::errc::no_such_file_or_directory)
            entries.push_back({name, false, typeError.message()});
    }
    if (ec) error = ec.message();
    return entries;
}

// The folder is opened when it is read, which says what is wrong with it.
bool TFolderWalk::Enter(const std::string&, const std::string& path, std::string&) {
    state_->paths.push_back(path);
    return true;
}

void TFolderWalk::Leave() {
    if (state_->paths.size() > 1) state_->paths.pop_back();
}

}  // namespace vardello
