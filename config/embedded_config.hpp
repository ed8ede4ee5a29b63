#pragma once
// The configuration builder: everything the executable carries instead of a configuration file.

#include "shell/config.hpp"

namespace morvik::config {

// Fixed values; never fails.
shell::EmbeddedConfig build();

// The parts, for tests and tools.
shell::ApplicationConfig application();
shell::PermissionTable permissions();
shell::PageTable page_table();  // generated from the page's build output

}  // namespace morvik::config
