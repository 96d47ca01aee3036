// Preloaded into the program by a test: read(2) of the file named by LT_READ_FAIL_FILE fails
// with EIO from byte LT_READ_FAIL_AFTER of the file on (a read that would cross it stops there
// first), as a failing disk would. Every other read goes to the system unchanged.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    using ReadFn = ssize_t (*)(int, void*, size_t);
    static const ReadFn real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
    static const char* file = std::getenv("LT_READ_FAIL_FILE");
    static const char* afterText = std::getenv("LT_READ_FAIL_AFTER");
    struct stat target {}, opened {};
    if (file == nullptr || afterText == nullptr || ::stat(file, &target) != 0 || ::fstat(fd, &opened) != 0 ||
        opened.st_dev != target.st_dev || opened.st_ino != target.st_ino) {
        return real(fd, buffer, count);
    }
    const off_t after = std::atol(afterText);
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= after) {
        errno = EIO;
        return -1;
    }
    if (at + static_cast<off_t>(count) > after) count = static_cast<size_t>(after - at);
    return real(fd, buffer, count);
}
