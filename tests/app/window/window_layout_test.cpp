// The window's size at start, the app folder and the keyboard shortcuts.
#include <gtest/gtest.h>

#include <fstream>

#include "app/support/standin.h"
#include "app/window/app_folder.h"
#include "app/window/key_shortcuts.h"
#include "app/window/window_size.h"

using app::PixelSize;
using app::Shortcut;
namespace key = app::key_modifier;

// The height is the screen's less 32, then held to 880: 700 gives 668, 1440 gives 1408 and so 880,
// and 912 gives exactly 880. The width is only held to 1240. Without a known screen the result is
// that of a screen of 1240 by 880.
TEST(WindowSize, AsLargeAsTheScreenAllowsUpTo1240By880) {
  EXPECT_EQ(app::window_size(PixelSize{1000, 700}), (PixelSize{1000, 668}));
  EXPECT_EQ(app::window_size(PixelSize{2560, 1440}), (PixelSize{1240, 880}));
  EXPECT_EQ(app::window_size(PixelSize{1240, 912}), (PixelSize{1240, 880}));
  EXPECT_EQ(app::window_size(std::nullopt), (PixelSize{1240, 848}));
}

TEST(KeyShortcuts, ControlKeysAndNothingElse) {
  struct Case {
    unsigned modifiers;
    char32_t key;
    Shortcut shortcut;
  };
  // Apart from Caps Lock the modifiers must match exactly, so one more key held with Control gives
  // none. The case of the letter does not matter, since Shift and Caps Lock change it: Shift alone
  // tells redo from undo, not the capital Z.
  const Case cases[] = {
      {key::control, U'a', Shortcut::select_all},
      {key::control | key::caps_lock, U'A', Shortcut::select_all},  // Caps Lock never matters
      {key::control, U'c', Shortcut::copy},
      {key::control, U'v', Shortcut::paste},
      {key::control, U'x', Shortcut::cut},
      {key::control, U'z', Shortcut::undo},
      {key::control | key::shift, U'Z', Shortcut::redo},
      {key::control | key::shift | key::caps_lock, U'z', Shortcut::redo},
      {key::control, U'w', Shortcut::close_window},
      {key::control, U'q', Shortcut::quit},
      {key::control | key::alt, U'z', Shortcut::none},
      {key::control | key::shift, U'a', Shortcut::none},
      {key::control | key::super, U'c', Shortcut::none},
      {key::control | key::meta, U'q', Shortcut::none},
      {key::control | key::hyper, U'w', Shortcut::none},
      {key::alt, U'w', Shortcut::none},
      {0, U'a', Shortcut::none},
      {key::caps_lock, U'A', Shortcut::none},
      {key::control, U'b', Shortcut::none},
      {key::control, U'\u0105', Shortcut::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::shortcut_for(c.modifiers, c.key), c.shortcut)
        << "modifiers " << c.modifiers << " key " << static_cast<unsigned>(c.key);
  }
  // Closing and quitting act on the window or the app and not on text, so they are not editing
  // shortcuts.
  EXPECT_FALSE(app::editing_shortcut(Shortcut::quit));
  EXPECT_FALSE(app::editing_shortcut(Shortcut::close_window));
  EXPECT_TRUE(app::editing_shortcut(Shortcut::redo));
}

TEST(AppFolder, FoundFromTheProgramsPlaceAndRefusedWithoutResources) {
  app_test::TempDir top;
  // A space and a letter outside ASCII in the folder's name have to come through the path handling
  // unchanged.
  const auto root = top.path() / "Tessaline Apps \u0142";
  std::filesystem::create_directories(root / "bin");
  // The program file itself is never created: the folder is worked out from the path alone, two
  // levels up from the program.
  const auto bare = app::app_folder_of(root / "bin" / "tessaline-scanner");
  EXPECT_FALSE(bare.folder);
  EXPECT_NE(bare.error.find("has no Resources folder"), std::string::npos) << bare.error;

  // Only this folder is made. The files and the helper expected below do not exist, so finding the
  // app folder does not promise that they do.
  std::filesystem::create_directories(root / "Resources");
  const auto found = app::app_folder_of(root / "bin" / "tessaline-scanner");
  ASSERT_TRUE(found.folder) << found.error;
  EXPECT_EQ(found.folder->home_file, root / "Resources" / "ui" / "index.html");
  EXPECT_EQ(found.folder->catalogue, root / "Resources" / "ui" / "strings.json");
  EXPECT_EQ(found.folder->helper, root / "Helpers" / "qv-scanner-host");
  // A relative program path gives no app folder.
  EXPECT_FALSE(app::app_folder_of("bin/tessaline-scanner").folder);
  EXPECT_FALSE(app::own_executable().empty());
}
