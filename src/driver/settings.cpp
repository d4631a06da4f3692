#include "driver/settings.h"

#include <cstdio>

#include "driver/container.h"

namespace sxpak {

Settings settings;

void print_usage(int archive_mode) {
    fprintf(stderr, "Version: %s\n", version_ident);
    if (archive_mode) {
        fprintf(stderr, "\n%s\n\n", archive_header.comment);
        fprintf(stderr, "Usage: %s [-hclnvtx]\n", diagnostics.program_name);
        fputs("    -h: show this help\n"
              "    -u: use as utility to decompress archive specified on command-line\n"
              "    -l: list compression statistics\n"
              "    -c: extract to stdout instead of archive name\n"
              "    -x: extract only. do not deflate the archive\n"
              "    -n: do not run install command after deflating archive\n"
              "    -t: temp path for decompression if archive allows\n"
              "    -v: verbose output\n",
              stderr);
    } else {
        fprintf(stderr,
                "Usage: %s [-huclva] [-p sxpak_path] [-C 'comment'] [-f 'extract_shell_cmds'] "
                "[-r 'run_program_after_extraction'] [-V 'filesystem'] [-S 'fssub'] <files...>\n",
                diagnostics.program_name);
    }
}

}  // namespace sxpak
