// screenshot.h -- Ctrl+F5 in the window: the picture the window shows, as
// a PNG in the user's pictures folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

struct SDL_Window;

namespace window {

// The folder screenshots go to: XDG_PICTURES_DIR from the environment, else
// from $XDG_CONFIG_HOME/user-dirs.dirs (~/.config/user-dirs.dirs), where
// it names a folder that exists; else the current directory. `env` reads
// an environment variable (nullptr when unset).
std::string PicturesDir(const std::function<const char*(const char*)>& env);

// "farewell-YYYY-MM-DD-HHMMSS.png" for the local time `when`, with "-2",
// "-3"... before ".png" for the `attempt`-th name tried (counted from 1).
std::string ScreenshotName(std::time_t when, int attempt);

// Writes `width` x `height` RGB pixels (3 bytes each, rows top first) as a
// PNG into `dir`, under the first ScreenshotName that is free: the file
// appears whole, never over another. Signals that would end the program
// wait until it is in place. Returns its path, or "" with `error` set.
std::string SaveScreenshot(const std::string& dir, std::time_t when, int width, int height,
                           const std::vector<uint8_t>& rgb, std::string* error);

// The picture `window` shows of a screen of `shown_width` x `shown_height`
// pixels, its 4:3 rectangle without the bars, saved in the pictures
// folder; one line on standard error says where, or why not.
void TakeScreenshot(SDL_Window* window, int shown_width, int shown_height);

}  // namespace window
