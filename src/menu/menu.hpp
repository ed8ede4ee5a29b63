#pragma once
// The application's own entries in the File menu, and what happens when one is chosen.

#include <expected>

#include "shell/shell.hpp"

namespace morvik::menu {

// Replaces the File submenu's first item (the standard Close Window) with New Window, New Tab, a
// separator, Close Tab and Close Window, sets the menu and registers menu_event_handler.
std::expected<void, shell::ShellError> customize(shell::App& app);

// Logs every event; opens a window under a fresh UUID label on new_window, asks the focused
// window to close on close_window.
void menu_event_handler(shell::App& app, const shell::MenuEvent& event);

}  // namespace morvik::menu
