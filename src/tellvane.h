// SPDX-License-Identifier: GPL-2.0-or-later
// The run sequence: the program's whole life, from the command line to the
// teardown. The top of the house: it includes every layer, and nothing
// includes it but the entry point.
#pragma once

// Reads the command line, brings everything up, runs the loop, tears down.
// Never returns.
[[noreturn]] void tellvane_main(int argc, char **argv);
