# MORVIK_SANITIZE=asan builds with AddressSanitizer + UndefinedBehaviorSanitizer,
# MORVIK_SANITIZE=tsan with ThreadSanitizer; each in its own build directory.
if(MORVIK_SANITIZE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(MORVIK_SANITIZE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
