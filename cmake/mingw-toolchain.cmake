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

# The static Boost and libdeflate that scripts/setup builds for mingw live in a cache outside the
# repository.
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
set(sfx_boost_prefix ${sfx_cache}/boost-${sfx_boost_version}-mingw64-r${sfx_boost_recipe})
set(sfx_libdeflate_prefix ${sfx_cache}/libdeflate-${sfx_libdeflate_version}-mingw64)
list(APPEND CMAKE_FIND_ROOT_PATH ${sfx_boost_prefix} ${sfx_libdeflate_prefix})
list(APPEND CMAKE_PREFIX_PATH ${sfx_boost_prefix})
set(ZLIB_USE_STATIC_LIBS ON)
