/*
 * Maps a key press to a shortcut by comparing the held modifiers exactly, once Caps Lock is masked
 * out and the letter lowered.
 */
#include "app/window/key_shortcuts.h"

namespace app {

Shortcut shortcut_for(unsigned modifiers, char32_t key) {
  const unsigned held = modifiers & ~key_modifier::caps_lock;
  if (key >= U'A' && key <= U'Z') key = key - U'A' + U'a';
  // Must come before the Control-only test, which turns away a press that also holds Shift.
  if (held == (key_modifier::control | key_modifier::shift)) return key == U'z' ? Shortcut::redo : Shortcut::none;
  if (held != key_modifier::control) return Shortcut::none;
  switch (key) {
    case U'a': return Shortcut::select_all;
    case U'c': return Shortcut::copy;
    case U'v': return Shortcut::paste;
    case U'x': return Shortcut::cut;
    case U'z': return Shortcut::undo;
    case U'w': return Shortcut::close_window;
    case U'q': return Shortcut::quit;
    default: return Shortcut::none;
  }
}

}  // namespace app
