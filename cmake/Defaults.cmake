# Warnings as errors for our own targets only; system headers stay outside.
function(brannowick_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
  if(BRANNOWICK_SANITIZE)
    # The sanitizers' instrumentation makes GCC 12 see uninitialised reads in libstdc++ that
    # are not there (std::regex); the plain build keeps that warning.
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined -Wno-maybe-uninitialized)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(CMAKE_UNITY_BUILD)
    # Inside a unity file every source counts as a header to GCC, which then reports a coroutine
    # whose frame holds a type of the file's anonymous namespace. Each file alone is checked by
    # the build without unity files.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
