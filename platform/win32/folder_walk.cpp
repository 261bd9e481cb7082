#include "platform/folder_walk.h"

#include <filesystem>
#include <system_error>

#include "platform/file_names.h"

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
    fs::directory_iterator it(PathOf(state_->paths.back()), ec);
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

bool TFolderWalk::Enter(const std::string&, const std::string& path, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(PathOf(path), ec)) {
        error = (ec ? ec : std::make_error_code(std::errc::not_a_directory)).message();
        return false;
    }
    state_->paths.push_back(path);
    return true;
}

void TFolderWalk::Leave() {
    if (state_->paths.size() > 1) state_->paths.pop_back();
}

}  // namespace vardello
