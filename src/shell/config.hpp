#pragma once
// The embedded configuration the shell runs with: the application's identity and first window,
// the permission table and the page files. Built once before the event loop and never changed.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shell/page_files.hpp"
#include "shell/permissions.hpp"

namespace morvik::shell {

struct WindowConfig {
  std::string label;
  std::string url;  // page path served from the page-file table
  std::string title;
  double width = 800.0;
  double height = 600.0;
  bool create = true;
  bool resizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

struct ApplicationConfig {
  std::string product_name;
  std::string identifier;
  std::vector<WindowConfig> windows;
  Icon default_icon;
};

struct EmbeddedConfig {
  ApplicationConfig app;
  PermissionTable permissions;
  PageTable pages;
};

}  // namespace morvik::shell
