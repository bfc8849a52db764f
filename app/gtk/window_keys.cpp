// The app's keyboard shortcuts, taken at the window before any view sees
// the key.
#include "app/gtk/scanner_window.h"
#include "app/window/key_shortcuts.h"

namespace app {
namespace {

// Translates GDK's state bits into the toolkit-free ones that shortcut_for takes; other bits, such
// as held mouse buttons, are dropped.
unsigned modifiers_of(GdkModifierType state) {
  unsigned modifiers = 0;
  if (state & GDK_SHIFT_MASK) modifiers |= key_modifier::shift;
  if (state & GDK_LOCK_MASK) modifiers |= key_modifier::caps_lock;
  if (state & GDK_CONTROL_MASK) modifiers |= key_modifier::control;
  if (state & GDK_ALT_MASK) modifiers |= key_modifier::alt;
  if (state & GDK_SUPER_MASK) modifiers |= key_modifier::super;
  if (state & GDK_HYPER_MASK) modifiers |= key_modifier::hyper;
  if (state & GDK_META_MASK) modifiers |= key_modifier::meta;
  return modifiers;
}

// Null for a shortcut that is no editing command; on_key has dealt with none, close_window and
// quit before it asks.
const char* editing_command(Shortcut shortcut) {
  switch (shortcut) {
    case Shortcut::select_all: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    case Shortcut::copy: return WEBKIT_EDITING_COMMAND_COPY;
    case Shortcut::paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case Shortcut::cut: return WEBKIT_EDITING_COMMAND_CUT;
    case Shortcut::undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case Shortcut::redo: return WEBKIT_EDITING_COMMAND_REDO;
    default: return nullptr;
  }
}

// The web view that holds the keyboard focus, if one does.
WebKitWebView* focused_view(GtkWindow* window) {
  // Focus may sit on a widget inside the view, so the search climbs through the parents; with no
  // focus the loop does not run.
  for (GtkWidget* widget = gtk_root_get_focus(GTK_ROOT(window)); widget != nullptr;
       widget = gtk_widget_get_parent(widget)) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  }
  return nullptr;
}

}  // namespace

void ScannerWindow::connect_keys() {
  keys_ = gtk_event_controller_key_new();
  // In the default bubble phase the focused widget would get the key first and could consume it.
  gtk_event_controller_set_propagation_phase(keys_, GTK_PHASE_CAPTURE);
  g_signal_connect(keys_, "key-pressed", G_CALLBACK(on_key), this);
  // Adding a controller takes over the reference passed in, so an extra one is made and keys_
  // keeps its own.
  gtk_widget_add_controller(GTK_WIDGET(window_), GTK_EVENT_CONTROLLER(g_object_ref(keys_)));
}

gboolean ScannerWindow::on_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer self) {
  auto* window = static_cast<ScannerWindow*>(self);
  // Lowering the key first makes Shift or Caps Lock change only the modifiers: C and c both arrive
  // as U+0063. A key that stands for no character gives 0.
  const Shortcut shortcut = shortcut_for(modifiers_of(state), gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval)));
  switch (shortcut) {
    case Shortcut::none:
      // FALSE lets the key travel on to the focused widget; TRUE ends its journey here.
      return FALSE;
    case Shortcut::close_window:
      gtk_window_close(window->window_);
      return TRUE;
    case Shortcut::quit:
      g_application_quit(G_APPLICATION(window->application_));
      return TRUE;
    default:
      break;
  }
  // An editing key with no web view to take it goes on like any other key.
  WebKitWebView* view = focused_view(window->window_);
  if (view == nullptr) return FALSE;
  webkit_web_view_execute_editing_command(view, editing_command(shortcut));
  return TRUE;
}

}  // namespace app
