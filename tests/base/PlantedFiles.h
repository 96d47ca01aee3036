// A sticky, world-writable folder like /tmp, where files planted by another user and links wait
// for the program: the tests of every file the program writes use it to show they are refused.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace lt::test {

class PlantedFiles {
public:
    PlantedFiles() {
        std::string name = "/tmp/lt-planted.XXXXXX";
        if (::mkdtemp(name.data()) != nullptr) {
            path = name;
            ::chmod(path.c_str(), 01777);
        }
    }
    ~PlantedFiles() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    PlantedFiles(const PlantedFiles&) = delete;
    PlantedFiles& operator=(const PlantedFiles&) = delete;

    std::string operator/(const std::string& name) const { return path + "/" + name; }

    // A file of user "nobody", readable and writable by all, holding `content`. False when this
    // process cannot give a file away (it does not run as root).
    bool Foreign(const std::string& name, const std::string& content) const {
        const passwd* nobody = ::getpwnam("nobody");
        const std::string file = *this / name;
        Write(file, content);
        ::chmod(file.c_str(), 0666);
        return nobody != nullptr && nobody->pw_uid != ::geteuid() &&
               ::chown(file.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
    }

    // A symbolic link `name` to the file name + ".target", which holds `content`.
    void Link(const std::string& name, const std::string& content) const {
        Write(*this / (name + ".target"), content);
        std::filesystem::create_symlink(*this / (name + ".target"), *this / name);
    }

    // The names in the folder, to show that nothing was left behind.
    std::size_t Count() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path)) ++n;
        return n;
    }

    static uid_t Owner(const std::string& file) {
        struct stat st {};
        return ::lstat(file.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
    }
    static std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Write(const std::string& file, const std::string& content) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    }

    std::string path;
};

}  // namespace lt::test
