// Runs a command through the shell with words of its own as $1, $2...
#pragma once

namespace sxpak {

// Runs /bin/sh -c command sh argument... and waits for it, as system()
// does: SIGINT and SIGQUIT are ignored meanwhile, the child starts with the
// caller's dispositions and SIGPIPE at its default. The arguments reach the
// shell as they are, never parsed. The wait status, or -1 when no shell
// could be started (errno tells why; E2BIG: the kernel refused the
// arguments).
[[nodiscard]] int run_with_arguments(const char* command, char* const* arguments, int count);

}  // namespace sxpak
