// The daemon's version, shown in the banner, to REXX scripts and on the pipe.
#pragma once

inline constexpr char kVersionText[] = "28.07.1999 #2.1.2";
