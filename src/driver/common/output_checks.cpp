/*
 * Ends the process before a write to standard output when that output is a terminal, or is a
 * regular file that is also one of the inputs, matched by device and inode.
 */
#include "driver/common/output_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/diagnostics.h"

namespace sxpak {

void refuse_terminal_output(const char* what) {
    if (!isatty(STDOUT_FILENO)) return;
    fail("%s: refusing to write %s to a terminal; redirect standard output to a file\n",
         diagnostics.program_name, what);
}

void refuse_output_as_input(const char* const* operands, int count, const char* file) {
    struct stat out;
    // Only a regular file output is compared, so a pipe, terminal or failed fstat skips every
    // input.
    if (fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode)) return;
    for (int i = 0; i < count; ++i) {
        struct stat in;
        // Only the first operand is redirected to file, while the message still shows the operand
        // as typed.
        const char* path = i == 0 && file != nullptr ? file : operands[i];
        if (stat(path, &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            fail("%s: %s: input file is the output file\n", diagnostics.program_name, operands[i]);
        }
    }
}

}  // namespace sxpak
