// The names of the SFXOPTIONS lines this stub takes, as the list its own resources carry for
// sfxpack to read; plain enough for the resource compiler as for C++. Each setting of
// package_option_table.h has its name here (a test holds the two together); `aliases` is no
// setting but tells that this stub reads SFXALIASES.
#pragma once

// clang-format off
/// One name a line, each ended by a line feed; the literals join into one string, in C++ and in
/// the resource compiler alike.
#define SFX_OPTION_NAMES \
  "unattended\n"         \
  "setup-args\n"         \
  "title\n"              \
  "log\n"                \
  "threads\n"            \
  "quiet-switches\n"     \
  "wait\n"               \
  "aliases\n"            \
  "" /* ends the list, so that each name is a line of its own */
// clang-format on
