// SPDX-License-Identifier: GPL-2.0-or-later
// Names as a person is shown them: what another client, a file name or an
// argument may hold never reaches a terminal as something it acts on, and
// everything else comes out as it is.
#include "common.h"

#include <gtest/gtest.h>

namespace {

TEST(Printable, ControlsAndBrokenUtf8AreEscapedTheRestStays)
{
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"system:playback_1", "system:playback_1"},
        {"Built-in Audio:playback_FL", "Built-in Audio:playback_FL"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
        {"evil:loud\x1b]0;pwned\x07\x1b[2J", "evil:loud\\e]0;pwned\\x07\\e[2J"},
        {"tab\there\nnew\rline", "tab\\there\\nnew\\rline"},
        {"del\x7f", "del\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {std::string("zero\0byte", 9), "zero\\x00byte"},
        // C1 controls (a terminal's CSI among them) are UTF-8, and escaped all the same.
        {"csi\xc2\x9b" "2J nbsp\xc2\xa0", "csi\\xC2\\x9B2J nbsp\xc2\xa0"},
        // Not UTF-8: a lone continuation byte, a cut sequence, an overlong
        // form, a surrogate, beyond U+10FFFF: each byte on its own.
        {"a\x80z", "a\\x80z"},
        {"a\xc3", "a\\xC3"},
        {"\xc3(", "\\xC3("},
        {"\xc0\xaf", "\\xC0\\xAF"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"\xe2\x82", "\\xE2\\x82"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(printable(c.text), c.shown);
    }
}

}  // namespace
