# MORVIK_SANITIZE=asan builds with AddressSanitizer + UndefinedBehaviorSanitizer,
# MORVIK_SANITIZE=tsan with ThreadSanitizer; each in its own build directory.
if(MORVIK_SANITIZE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(MORVIK_SANITIZE STREQUAL "tsan")
  # ThreadSanitizer cannot model Asio's standalone fences; the scheduler's own locks already order
  # handler hand-offs, so build Asio without them instead of drowning in false reports.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK)
  add_link_options(-fsanitize=thread)
endif()
