// The names of the SFXOPTIONS lines this stub takes, as the list its own resources carry for
// sfxpack to read; plain enough for the resource compiler as for C++.
#pragma once

/// One name a line, each ended by a line feed.
#define SFX_OPTION_NAMES "unattended\nsetup-args\ntitle\nlog\nthreads\nquiet-switches\nwait\naliases\n"
