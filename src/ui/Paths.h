// Where the program keeps its settings and daily logs: the XDG base folders of the user.
#pragma once

#include <ctime>
#include <string>

namespace lt {

// $XDG_CONFIG_HOME/linnavo-trace, or ~/.config/linnavo-trace when that is unset or not absolute.
std::string ConfigFolder();
// $XDG_DATA_HOME/linnavo-trace, or ~/.local/share/linnavo-trace likewise.
std::string DataFolder();
// The settings file: ConfigFolder() + "/linnavo-trace.ini".
std::string SettingsFilePath();

// The local time of `now` (seconds since 1970); the epoch's for a time that is not representable.
std::tm LocalTimeOf(double now);

// The system's message for an error number ("No space left on device").
std::string SystemMessage(int error);

}  // namespace lt
