#pragma once
// The app's keyboard shortcuts. The app has no menu bar, so the window
// takes the editing and window keys itself: Control with a, c, v, x, z
// sends the focused web view's editing command, Control+Shift+Z redoes,
// Control+W closes the window and Control+Q quits. Caps Lock never changes
// the outcome; any other modifier (Alt, Super, Hyper, Meta, or Shift with
// any key but z) leaves the key to the view.
namespace app {

namespace key_modifier {
inline constexpr unsigned shift = 1u << 0;
inline constexpr unsigned caps_lock = 1u << 1;
inline constexpr unsigned control = 1u << 2;
inline constexpr unsigned alt = 1u << 3;
inline constexpr unsigned super = 1u << 4;
inline constexpr unsigned hyper = 1u << 5;
inline constexpr unsigned meta = 1u << 6;
}  // namespace key_modifier

enum class Shortcut { none, select_all, copy, paste, cut, undo, redo, close_window, quit };

// The shortcut of a key press: modifiers as key_modifier bits, key as the
// character the key gives (either case); none for every other press.
Shortcut shortcut_for(unsigned modifiers, char32_t key);

// Editing shortcuts go to the focused view; the others act on the window.
inline bool editing_shortcut(Shortcut shortcut) {
  return shortcut != Shortcut::none && shortcut != Shortcut::close_window && shortcut != Shortcut::quit;
}

}  // namespace app
