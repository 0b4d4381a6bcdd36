// The window's screenshots: where they go (the XDG pictures folder, else
// the current directory), their names, and files that appear whole, never
// over another.
#include "hosts/window/screenshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "hosts/common/png_file.h"
#include "tests/process.h"

namespace {

using testing_support::ListDir;
using testing_support::MakeTempDir;

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Cwd() {
  std::vector<char> cwd(4096);
  return ::getcwd(cwd.data(), cwd.size()) != nullptr ? cwd.data() : "";
}

TEST(Screenshot, GoesToTheXdgPicturesFolderElseTheCurrentDirectory) {
  const std::string home = MakeTempDir();
  ASSERT_EQ(::mkdir((home + "/.config").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((home + "/Pictures").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((home + "/Bilder \"neu\"").c_str(), 0755), 0);
  const std::string other = MakeTempDir();
  const std::string config = MakeTempDir();
  Write(config + "/user-dirs.dirs", "XDG_PICTURES_DIR=\"" + other + "\"\n");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string user_dirs;  // ~/.config/user-dirs.dirs, when not empty
    std::string expected;
  };
  const Case cases[] = {
      {"the variable", {{"HOME", home}, {"XDG_PICTURES_DIR", other}}, "", other},
      {"the variable over the file",
       {{"HOME", home}, {"XDG_PICTURES_DIR", other}},
       "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n",
       other},
      {"a variable naming no folder: the file",
       {{"HOME", home}, {"XDG_PICTURES_DIR", home + "/missing"}},
       "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n",
       home + "/Pictures"},
      {"the file, as xdg-user-dirs writes it",
       {{"HOME", home}},
       "# This file is written by xdg-user-dirs-update\n"
       "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n",
       home + "/Pictures"},
      {"the file, with escapes",
       {{"HOME", home}},
       "XDG_PICTURES_DIR=\"$HOME/Bilder \\\"neu\\\"\"\n",
       home + "/Bilder \"neu\""},
      {"the file, an absolute path",
       {{"HOME", home}},
       "XDG_PICTURES_DIR=\"" + other + "\"\n",
       other},
      {"XDG_CONFIG_HOME's file", {{"HOME", home}, {"XDG_CONFIG_HOME", config}}, "", other},
      {"the file names a folder that is not there",
       {{"HOME", home}},
       "XDG_PICTURES_DIR=\"$HOME/Gone\"\n",
       Cwd()},
      {"switched off: the home folder itself",
       {{"HOME", home}},
       "XDG_PICTURES_DIR=\"$HOME/\"\n",
       Cwd()},
      {"neither a $HOME path nor an absolute one",
       {{"HOME", home}},
       "XDG_PICTURES_DIR=\"Pictures\"\n",
       Cwd()},
      {"no file", {{"HOME", home}}, "", Cwd()},
      {"no HOME at all", {}, "", Cwd()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((home + "/.config/user-dirs.dirs").c_str());
    if (!c.user_dirs.empty())
      Write(home + "/.config/user-dirs.dirs", c.user_dirs);
    const std::string dir = window::PicturesDir([&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it != c.env.end() ? it->second.c_str() : nullptr;
    });
    EXPECT_EQ(dir, c.expected);
  }
}

TEST(Screenshot, NamedByLocalDateAndTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::time_t when = 1'782'130'945;  // 2026-06-22 12:22:25 UTC
  EXPECT_EQ(window::ScreenshotName(when, 1), "farewell-2026-06-22-122225.png");
  EXPECT_EQ(window::ScreenshotName(when, 2), "farewell-2026-06-22-122225-2.png");
  EXPECT_EQ(window::ScreenshotName(when, 13), "farewell-2026-06-22-122225-13.png");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(Screenshot, AppearsWholeUnderAFreeNameAndReplacesNothing) {
  const std::string dir = MakeTempDir();
  const std::time_t when = 1'782'130'945;
  // A picture of 3x2 pixels, each its own colour.
  const std::vector<uint8_t> rgb = {255, 0, 0, 0,   255, 0,  0, 0, 255,
                                    1,   2, 3, 200, 100, 50, 9, 9, 9};
  // A file that has the first name already stays as it is.
  const std::string first = dir + "/" + window::ScreenshotName(when, 1);
  Write(first, "mine");
  std::string error;
  const std::string a = window::SaveScreenshot(dir, when, 3, 2, rgb, &error);
  ASSERT_EQ(a, dir + "/" + window::ScreenshotName(when, 2)) << error;
  const std::string b = window::SaveScreenshot(dir, when, 3, 2, rgb, &error);
  ASSERT_EQ(b, dir + "/" + window::ScreenshotName(when, 3)) << error;
  std::ifstream kept(first);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "mine");
  pc::RgbImage image;
  ASSERT_TRUE(hostkit::ReadPng(a, image, &error)) << error;
  EXPECT_EQ(image.width, 3);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(image.pixels, rgb);
  // Readable as any picture the user saves.
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  // Nothing else: no temporary file is left.
  EXPECT_EQ(ListDir(dir).size(), 3u);
}

TEST(Screenshot, FailureIsOneReasonAndLeavesNothing) {
  const std::string dir = MakeTempDir();
  const std::vector<uint8_t> rgb(3 * 2 * 3, 7);
  std::string error;
  EXPECT_EQ(window::SaveScreenshot(dir + "/missing", 0, 3, 2, rgb, &error), "");
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_EQ(window::SaveScreenshot(dir, 0, 0, 0, {}, &error), "");
  EXPECT_EQ(error, "the window shows no picture");
  EXPECT_EQ(window::SaveScreenshot(dir, 0, 4, 2, rgb, &error), "");  // too few pixels
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    EXPECT_EQ(window::SaveScreenshot(dir, 0, 3, 2, rgb, &error), "");
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    ::chmod(dir.c_str(), 0755);
  }
  EXPECT_TRUE(ListDir(dir).empty());
}

}  // namespace
