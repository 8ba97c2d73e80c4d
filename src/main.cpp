// SPDX-License-Identifier: GPL-2.0-or-later
// Entry point; the run sequence lives in tellvane.cpp.
#include "tellvane.h"

int main(int argc, char **argv)
{
    tellvane_main(argc, argv);
}
