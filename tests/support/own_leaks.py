"""Which LeakSanitizer reports may be a desktop program's own.

GTK and WebKitGTK are built without frame pointers, so a stack of theirs is
cut right below GLib's allocator and the suppressions cannot see whose it
is; such a stack of allocator frames alone is the toolkit's (a call from
the program's own code would show its frame above it). A frame in an
"<unknown module>" belongs to a plugin unloaded before the leak check ran
(Mesa's GL driver, which the toolkit loads and closes again): the program's
own code lives in the executable and is never unloaded, and what the plugin
kept only in its own, now unmapped, globals reads as leaked. Every other
report counts."""
import re

LEAK = re.compile(r"(?:Direct|Indirect) leak of [^\n]*\n((?:[ \t]+#\d+ [^\n]*\n?)+)")
NOT_OURS_FRAME = re.compile(
    r"#\d+ 0x[0-9a-f]+ (?:in (?:__interceptor_\w+ .*libsanitizer/"
    r"|g_(?:malloc|malloc0|realloc|try_malloc)\w* \(/lib/x86_64-linux-gnu/libglib-2\.0\.so)"
    r"|\s*\(<unknown module>\))")


def own_leaks(log):
    """The leak report blocks in the log that may be the program's own."""
    return [block for block in LEAK.findall(log)
            if not all(NOT_OURS_FRAME.search(line) for line in block.strip().splitlines())]
