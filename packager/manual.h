// sfxpack's manual page and bash completion, made from the same tables as its --help, so that
// the three never disagree.
#pragma once

#include <string>

/// The manual page sfxpack(1), in roff with the man macros.
std::string manualPage();

/// A bash completion script for sfxpack, for bash-completion's completions directory.
std::string bashCompletion();
