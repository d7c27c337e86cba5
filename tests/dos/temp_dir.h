// A temporary directory for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testutil {

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brl-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs a writable buffer.
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // With an error code, remove_all reports a failed removal there and not as an exception
        // out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& leaf) const { return path_ + "/" + leaf; }

    void Write(const std::string& leaf, const std::string& bytes) const {
        // Missing parents are made first, so BBS/DATA/UPLOAD.DAT can be written into an empty
        // directory.
        std::filesystem::create_directories(std::filesystem::path(*this / leaf).parent_path());
        std::ofstream(*this / leaf, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& leaf) const {
        std::ifstream in(*this / leaf, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::string path_;
};

}  // namespace testutil
