# Cross build for 64-bit Windows with mingw-w64; Windows programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${triple}-gcc-posix ${triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++-posix ${triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
find_program(wine_program NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_program})

# The static libstdc++, Boost and libdeflate that scripts/setup builds for mingw live in a cache
# outside the repository.
if(DEFINED ENV{SFX_CACHE})
  set(sfx_cache $ENV{SFX_CACHE})
else()
  set(sfx_cache $ENV{HOME}/.cache/sfx-stub)
endif()
# Their versions and Boost's recipe number, from the file setup reads too; setup names the
# prefixes alike.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/mingw-libraries.txt sfx_library_settings
     REGEX "^[a-z_]+=")
foreach(setting ${sfx_library_settings})
  string(REGEX MATCH "^([a-z_]+)=(.*)$" ignored "${setting}")
  set(sfx_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
set(sfx_libstdcxx_prefix
    ${sfx_cache}/libstdcxx-${sfx_libstdcxx_version}-mingw64-r${sfx_libstdcxx_recipe})
set(sfx_boost_prefix ${sfx_cache}/boost-${sfx_boost_version}-mingw64-r${sfx_boost_recipe})
set(sfx_libdeflate_prefix ${sfx_cache}/libdeflate-${sfx_libdeflate_version}-mingw64)
list(APPEND CMAKE_FIND_ROOT_PATH ${sfx_boost_prefix} ${sfx_libdeflate_prefix})
list(APPEND CMAKE_PREFIX_PATH ${sfx_boost_prefix})
set(ZLIB_USE_STATIC_LIBS ON)

# C++ code, the project's and Boost's alike, compiles against the libstdc++ setup builds (the
# compiler's version, built for size) in place of the compiler's own, and links its libraries: the
# -L comes before the libraries the compiler driver adds, so its -lstdc++ finds this one first.
# setup builds it before anything uses this file, so a missing one means setup has not run.
if(NOT EXISTS ${sfx_libstdcxx_prefix}/.complete)
  message(FATAL_ERROR "${sfx_libstdcxx_prefix} is missing or incomplete: run scripts/setup")
endif()
string(REGEX MATCH "^[0-9]+" sfx_libstdcxx_major "${sfx_libstdcxx_version}")
set(sfx_libstdcxx_include ${sfx_libstdcxx_prefix}/include/c++/${sfx_libstdcxx_major})
# Set, not appended: CMake reads this file more than once in one configure.
string(CONCAT CMAKE_CXX_FLAGS_INIT
       "-nostdinc++ -isystem ${sfx_libstdcxx_include} -isystem ${sfx_libstdcxx_include}/${triple}"
       " -isystem ${sfx_libstdcxx_include}/backward")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-L${sfx_libstdcxx_prefix}/lib")
endforeach()
