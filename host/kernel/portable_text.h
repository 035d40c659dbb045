// The portable form of an 8-bit save: the module's text rewritten on its
// way out, a pass over the write and close hooks that the module calls.
// The module keeps a padded values line, 16-bit colour forms, comments
// between the sections, its own array name, two characters a pixel past
// 64 colours and a colour line per palette index; here the declaration
// gets the portable name, the values line becomes "W H N C" (with the
// hotspot and XPMEXT), each colour "#rrggbb", every None index one shared
// "None" line, the comments after "/* XPM */" go, 65 to 92 colours get one
// character a pixel, and the extensions come before the closing "};".
//
// Only the header and one colour line at a time are held. The rows pass
// on as they come when their keys stay (at most 64 colours, or more than
// 92, and at most one None index, no extensions); otherwise each key is
// looked up in a table of the module's keys (256 entries, or 65536 for
// two characters). Either way the rows leave in pieces of 32 KiB, not a
// call of the next hook per pixel as the module writes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/kernel.h"
#include "kernel/portable_form.h"

struct PortableText;

struct PortableTextDeleter {
    void operator()(PortableText* pass) const;
};
using PortableTextPtr = std::unique_ptr<PortableText, PortableTextDeleter>;

// Puts a pass in front of the write and close hooks of `settings` for one
// save; EndPortableText after the save. The module keeps the hooks of its
// last request in the thread's own block: the caller gives the hooks the
// pass was put in front of back to it (GiveBackHooks) before the pass goes.
PortableTextPtr BeginPortableText(const PortableForm& form, ThreadSettings* settings);
void EndPortableText(PortableText* pass);

// The pass over text written in pieces of `piece` bytes, for tests: the
// text as it leaves.
std::string PortableTextOf(const std::string& moduleText, const PortableForm& form, size_t piece);
