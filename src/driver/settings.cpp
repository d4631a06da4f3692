#include "driver/settings.h"

#include <cstdio>

#include "driver/container.h"
#include "lib/escape.h"

namespace sxpak {

Settings settings;

void print_usage(int archive_mode) { print_usage_to(stderr, archive_mode); }

void print_usage_to(FILE* out, int archive_mode) {
    fprintf(out, "Version: %s\n", version_ident);
    if (archive_mode) {
        // The comment comes from the archive: control bytes are shown, not sent.
        static char shown[escaped_size(header_string_size)];
        fprintf(out, "\n%s\n\n", escape_text(archive_header.comment, shown, sizeof shown));
        fprintf(out, "Usage: %s [-hclnvtx]\n", diagnostics.program_name);
        fputs("    -h: show this help\n"
              "    -u: use as utility to decompress archive specified on command-line\n"
              "    -l: list compression statistics\n"
              "    -c: extract to stdout instead of archive name\n"
              "    -x: extract only. do not deflate the archive\n"
              "    -n: do not run install command after deflating archive\n"
              "    -t: temp path for decompression if archive allows\n"
              "    -v: verbose output\n",
              out);
    } else {
        fprintf(out,
                "Usage: %s [-huclva] [-p sxpak_path] [-C 'comment'] [-f 'extract_shell_cmds'] "
                "[-r 'run_program_after_extraction'] [-V 'filesystem'] [-S 'fssub'] <files...>\n",
                diagnostics.program_name);
    }
}

}  // namespace sxpak
