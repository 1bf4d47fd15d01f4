# The explorer's static site in the build folder's web/: the page's files,
# and the search core and the trace compiled to WebAssembly by clang's
# wasm32-wasi target (Debian's wasi-libc and libc++-14-dev-wasm32), from
# the very sources of the search_core and console_front_end libraries.
find_program(EXPLORER_CXX NAMES clang++-14 clang++)
set(EXPLORER_WASI_LIBS /usr/lib/wasm32-wasi CACHE PATH "wasi-libc and libc++ for wasm32-wasi")
set(EXPLORER_LIBCXX_HEADERS /usr/lib/llvm-14/include/wasm32-wasi/c++/v1 CACHE PATH
    "libc++ headers for wasm32-wasi")
if(NOT EXPLORER_CXX OR NOT EXISTS ${EXPLORER_WASI_LIBS}/libc++.a
   OR NOT EXISTS ${EXPLORER_LIBCXX_HEADERS})
  message(STATUS "explorer: no wasm32-wasi toolchain (clang, wasi-libc, libc++-14-dev-wasm32); "
                 "the site is not built")
  set(EXPLORER_SITE_BUILT OFF)
  return()
endif()
set(EXPLORER_SITE_BUILT ON)

set(EXPLORER_SITE_DIR ${PROJECT_BINARY_DIR}/web)
set(site ${EXPLORER_SITE_DIR})
set(sources ${PROJECT_SOURCE_DIR}/src/web/explorer_api.cpp)
set(include_flags)
foreach(library search_core console_front_end)
  get_target_property(library_sources ${library} SOURCES)
  get_target_property(library_folder ${library} SOURCE_DIR)
  foreach(f ${library_sources})
    list(APPEND sources ${library_folder}/${f})
  endforeach()
endforeach()
foreach(folder divider search search/internal console)
  list(APPEND include_flags -I${PROJECT_SOURCE_DIR}/src/${folder})
endforeach()
file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.hpp)
# explorer.wasm with WebAssembly's 128-bit vectors for the pairs' lanes;
# explorer-scalar.wasm, the same code without them, for browsers that have
# none.
foreach(variant "explorer.wasm;-msimd128" "explorer-scalar.wasm;-mno-simd128")
  list(GET variant 0 output)
  list(GET variant 1 vectors)
  add_custom_command(
    OUTPUT ${site}/${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${site}
    COMMAND ${EXPLORER_CXX} --target=wasm32-wasi -std=c++20 -O3 ${vectors} -Wall -Wextra
            -fno-exceptions -mexec-model=reactor -fuse-ld=lld -nostdinc++
            -isystem ${EXPLORER_LIBCXX_HEADERS} -isystem /usr/include/wasm32-wasi --sysroot=/
            -L${EXPLORER_WASI_LIBS} ${include_flags} -Wl,--strip-all
            ${sources} -o ${site}/${output}
    DEPENDS ${sources} ${headers}
    COMMENT "Compiling the explorer to WebAssembly (${output})"
    VERBATIM)
endforeach()

file(GLOB_RECURSE page_files CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/web
     ${PROJECT_SOURCE_DIR}/web/*)
set(copied)
foreach(f ${page_files})
  add_custom_command(
    OUTPUT ${site}/${f}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/web/${f} ${site}/${f}
    DEPENDS ${PROJECT_SOURCE_DIR}/web/${f}
    VERBATIM)
  list(APPEND copied ${site}/${f})
endforeach()
add_custom_target(explorer_site ALL DEPENDS ${site}/explorer.wasm ${site}/explorer-scalar.wasm
                                           ${copied})
