/*
 * Builds the user's folders from the environment, with the home folder as fallback, and wraps two
 * system calls for time and error texts. Folder paths are worked out anew on each call and nothing
 * is created here.
 */
#include "ui/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace lt {

namespace {

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    const passwd* pw = getpwuid(getuid());
    // The root folder is the last resort when the user has no password entry.
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
}

// The base folder of an XDG variable; relative values are ignored, as the base directory rules say.
std::string XdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // The fallback is appended to the home folder only, not to the variable's value.
    std::string base = value != nullptr && value[0] == '/' ? value : HomeFolder() + fallback;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/linnavo-trace";
}

}  // namespace

std::string ConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }
std::string DataFolder() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }
std::string SettingsFilePath() { return ConfigFolder() + "/linnavo-trace.ini"; }

std::tm LocalTimeOf(double now) {
    // Checked before the cast, because converting NaN or an out-of-range double to an integer is
    // undefined.
    if (!std::isfinite(now) || now < 0 || now > 9.0e15) now = 0;
    const auto t = static_cast<std::time_t>(now);
    std::tm local {};
    if (localtime_r(&t, &local) == nullptr) local = {};
    return local;
}

std::string SystemMessage(int error) { return std::strerror(error); }

}  // namespace lt
