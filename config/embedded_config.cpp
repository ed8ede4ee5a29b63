#include "config/embedded_config.hpp"

#include <array>
#include <cstdint>

#include "base/app_info.hpp"

namespace morvik::config {

namespace {

// The default window icon, 32x32 RGBA: a rounded square in the application's green with a
// lighter band, drawn at compile time so the pixels are stored raw in the executable.
constexpr std::size_t icon_side = 32;

constexpr std::array<std::uint8_t, icon_side * icon_side * 4> make_icon() {
  std::array<std::uint8_t, icon_side * icon_side * 4> px{};
  for (std::size_t y = 0; y < icon_side; ++y) {
    for (std::size_t x = 0; x < icon_side; ++x) {
      // Distance outside the inner square, for corners of radius 6.
      auto inset = [](std::size_t v) -> long {
        return v < 6 ? 6 - static_cast<long>(v) : v > 25 ? static_cast<long>(v) - 25 : 0;
      };
      long dx = inset(x), dy = inset(y);
      bool inside = dx * dx + dy * dy <= 36;
      std::size_t i = (y * icon_side + x) * 4;
      if (!inside) continue;  // transparent
      bool band = y >= 12 && y < 20;
      px[i + 0] = band ? 0xC8 : 0x4C;
      px[i + 1] = band ? 0xE6 : 0xAF;
      px[i + 2] = band ? 0xC9 : 0x50;
      px[i + 3] = 0xFF;
    }
  }
  return px;
}

constexpr auto icon_pixels = make_icon();

}  // namespace

shell::ApplicationConfig application() {
  shell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Morvik";
  main.width = 1280.0;
  main.height = 800.0;
  // Everything else keeps the window defaults: resizable, closable, decorated, visible and
  // focused; not centred, full screen, maximized, on top or at the bottom, and on the task bar.
  // The page runs without a content security policy, and reaches files only through the file
  // service (no asset protocol).

  shell::ApplicationConfig app;
  app.product_name = "Morvik";
  app.identifier = std::string(app_identifier);
  app.windows.push_back(std::move(main));
  app.default_icon = {icon_side, icon_side, icon_pixels};
  return app;
}

shell::PermissionTable permissions() {
  shell::PermissionTable table;
  for (const char* key : {"fs:exists", "fs:read_text_file", "fs:write_text_file", "fs:mkdir", "dialog:open",
                          "window:set_title", "window:destroy"}) {
    table.grants[key].push_back(shell::GrantEntry{shell::Origin::Local, {"*"}, {}});
  }
  table.scope.allow = {"$APPCACHE", "$APPCACHE/**", "$APPLOCALDATA", "$APPLOCALDATA/**"};
  return table;
}

shell::EmbeddedConfig build() { return shell::EmbeddedConfig{application(), permissions(), page_table()}; }

}  // namespace morvik::config
