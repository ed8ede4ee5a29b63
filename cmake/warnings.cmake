# Our own targets build with warnings as errors; third-party headers are pulled in as SYSTEM.
function(morvik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers
    # GCC 12 misreads Asio's coroutine-frame allocator at -O2 as a mismatched new/delete.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
endfunction()
