// What the unit, end-to-end and fuzz tests share: a temporary directory of
// their own on std::filesystem, a file read whole, and an environment
// variable and a working directory that are given back however the test
// ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

// A file's bytes ("" when it cannot be read).
inline std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A new directory under the system's temporary directory, removed with all
// it holds at the end.
class TempDir {
   public:
    explicit TempDir(const std::string& prefix = "quibra-test") {
        namespace fs = std::filesystem;
        static unsigned made = 0;
        std::string stem = prefix + "-" + std::to_string(::getpid()) + "-";
        for (;;) {
            fs::path p = fs::temp_directory_path() / (stem + std::to_string(made++));
            if (fs::create_directory(p)) {
                path_ = p.string();
                return;
            }
        }
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& rel) const { return path_ + "/" + rel; }
    // Writes a file, making the directories on its way.
    void write(const std::string& rel, const std::string& bytes) const {
        std::filesystem::path p = file(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string read(const std::string& rel) const { return file_text(file(rel)); }
    // Copies a directory's contents in (the sample library, say), modes kept.
    void copy_tree(const std::string& from) const {
        namespace fs = std::filesystem;
        fs::copy(from, path_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }

   private:
    std::string path_;
};

// An environment variable set while this lives, and put back after.
class EnvVar {
   public:
    EnvVar(const std::string& name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name.c_str())) old_ = old;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~EnvVar() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

   private:
    std::string name_;
    std::optional<std::string> old_;
};

// The process works in dir while this lives: the door reads its files from
// the working directory.
class InDirectory {
   public:
    explicit InDirectory(const std::string& dir) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(saved_, ignored);
    }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

   private:
    std::filesystem::path saved_;
};
