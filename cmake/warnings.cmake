# Our own targets build with these warnings; third-party headers are pulled in as SYSTEM. They
# are errors where MORVIK_WERROR is on (./dev and CI turn it on), so a packager's newer or older
# compiler cannot stop the build over a new warning.
option(MORVIK_WERROR "treat warnings as errors" OFF)

function(morvik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    $<$<BOOL:${MORVIK_WERROR}>:-Werror>
    -Wno-missing-field-initializers
    # GCC 12 misreads Asio's coroutine-frame allocator at -O2 as a mismatched new/delete.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>
    # GCC 12 sees overlapping copies in std::string code inlined from libstdc++, for lines as
    # plain as `s = "0"` or `"." + name`, wherever the optimiser inlines enough of it (GCC bug
    # 105329, fixed in 13).
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
endfunction()
