#!/usr/bin/env bats
# Archive bytes pinned by digest: every level, one thread and two, raw and
# compressed, one file and many. A change to how the compressors are built
# must leave every digest as it is; only a deliberate change of the bytes
# written may renew the table.

load helpers

# Inputs from a fixed generator and a fixed preamble, so that nothing in
# the archive depends on the machine. The large files are split across
# threads at every level with -j 2.
make_inputs() {
    local tool=$SXPAK_TEST_TOOLS/sxpak_testtool
    "$tool" sample 1 3600000 > one.big
    "$tool" sample 2 3300000 > big
    "$tool" sample 3 1300000 > mid
    "$tool" sample 4 5000 > small
    : > empty
    printf a > byte
    printf '#!/bin/sh\nexit 0\n' > pre
    chmod 755 pre
}

# digest LEVEL JOBS MODE FILE...: the archive's SHA-256 (MODE c or a).
digest() {
    local level=$1 jobs=$2 mode=$3 raw=
    shift 3
    [ "$mode" = a ] && raw=-a
    "$SXPAK" -p pre -j "$jobs" -L "$level" $raw "$@" | sha256sum | cut -c1-64
}

@test "every level, raw and compressed, one file and many, on one thread and two, writes the pinned bytes" {
    make_inputs
    local failed=0 level set mode expected files jobs got
    while read -r level set mode expected; do
        if [ "$set" = one ]; then files="one.big"; else files="big mid small empty byte"; fi
        for jobs in 1 2; do
            got=$(digest "$level" "$jobs" "$mode" $files)
            if [ "$got" != "$expected" ]; then
                echo "level $level, $set, mode $mode, -j $jobs: $got"
                failed=1
            fi
        done
    done <<'TABLE'
1 one c d13c7921e2660829d6153d5b5d09040539899a1dbf9bdf57b8c5c3bdbb64d6d5
1 one a 05766d7f10e99537ced3a97a4d2758b974b176d16494083dcb02678088ed0754
1 many c 61e1997122dbcb238b16ce67742ab24bcc5eaf69d81de72c920583709e711ec5
1 many a 9fd482086d817257f081c05d59fa1a62170b6781d41bf6a40ee1f093fe170716
2 one c 72c02996c37e689e1dadaa1194bab6c9eee5bec9444fb5cf085953c960623280
2 one a 05766d7f10e99537ced3a97a4d2758b974b176d16494083dcb02678088ed0754
2 many c e3ff3091579e9c6189efd99ca5e4aa8fd495cd52263cd1843cfb7b456315835c
2 many a 9fd482086d817257f081c05d59fa1a62170b6781d41bf6a40ee1f093fe170716
3 one c e8430baf0b2f642e1eab949270313f54a16a1e8d21750fc4b8a6b6b301b77cbb
3 one a 05766d7f10e99537ced3a97a4d2758b974b176d16494083dcb02678088ed0754
3 many c 5f98051c51a1ba8a5f9c460ab4105996e1758998c08b0a75d4663c0dec1ddb24
3 many a 9fd482086d817257f081c05d59fa1a62170b6781d41bf6a40ee1f093fe170716
4 one c 45300a797667d1c5410d2ba4fe7d9089986089bb4c13606b0d916fa3db013768
4 one a 05766d7f10e99537ced3a97a4d2758b974b176d16494083dcb02678088ed0754
4 many c 06a6dab57b9475950c50c4f54906fe75840bfc94e6ae76388a38247046473a62
4 many a 9fd482086d817257f081c05d59fa1a62170b6781d41bf6a40ee1f093fe170716
5 one c a1e0876acf4ef6e3b2ec481a6c483018ace6553693fef4406994b194fb3589db
5 one a 05766d7f10e99537ced3a97a4d2758b974b176d16494083dcb02678088ed0754
5 many c 5d0abd1206998048a112a9542f6f06403a5329dd8630881bde2ff000e29bc2c0
5 many a 9fd482086d817257f081c05d59fa1a62170b6781d41bf6a40ee1f093fe170716
6 one c a010898ddb0e0128d74ff07484fb1f2c45ef296752ef3ff19b4e56cee1731de1
6 one a 05766d7f10e99537ced3a97a4d2758b974b176d16494083dcb02678088ed0754
6 many c e340c72c7519f4cebcbbd3cd578d2c4a903fbc9969c5169287616590399bc17f
6 many a 9fd482086d817257f081c05d59fa1a62170b6781d41bf6a40ee1f093fe170716
7 one c 8087791475f9f1bb324dc4b131dd1bca353440fefce0fd39896fdd3ad039e924
7 one a 05766d7f10e99537ced3a97a4d2758b974b176d16494083dcb02678088ed0754
7 many c 002d5930cbfd5b0a50fefb36a0e609803426ed99a03e1dc0cac43b6834e46ae4
7 many a 9fd482086d817257f081c05d59fa1a62170b6781d41bf6a40ee1f093fe170716
8 one c c24f6feedfe036464dc714f47421717e4bed6c728bbed0f54af43867d874f0a1
8 one a 05766d7f10e99537ced3a97a4d2758b974b176d16494083dcb02678088ed0754
8 many c b0c2510042d453a27b3c4f738a482511589b3f57d5cecd1a55a4f202489d01cb
8 many a 9fd482086d817257f081c05d59fa1a62170b6781d41bf6a40ee1f093fe170716
9 one c c35ea5dd7368406afb2932fc532a95e2ac141284ab92a56b972fff718f5844fa
9 one a 05766d7f10e99537ced3a97a4d2758b974b176d16494083dcb02678088ed0754
9 many c 125adb6fb5c71dff02d2078d1ac22a790c94ae147ccc65b1a88f1495844c401a
9 many a 9fd482086d817257f081c05d59fa1a62170b6781d41bf6a40ee1f093fe170716
10 one c 05a73be39b266a6bdc12c13f70bb516c4e6e716199ee42e3a03a21fb3d718f87
10 one a 05766d7f10e99537ced3a97a4d2758b974b176d16494083dcb02678088ed0754
10 many c b7a83bb5f558f4007361344ffb5d8f6cc0aa77132124920a5b629c2e2e36c4b1
10 many a 9fd482086d817257f081c05d59fa1a62170b6781d41bf6a40ee1f093fe170716
11 one c df84abbcd312e47226d1a3ec1f6559b9bba77515bf580f9020873a2857733431
11 one a 05766d7f10e99537ced3a97a4d2758b974b176d16494083dcb02678088ed0754
11 many c 34e3906edd31dece6ba93c0c77193ad6b30f81984acac016a4a4fdf6786966ed
11 many a 9fd482086d817257f081c05d59fa1a62170b6781d41bf6a40ee1f093fe170716
12 one c e89bc987274bcb72089690a1f790208658e415609ae7345d29e19aeb076d6be9
12 one a 05766d7f10e99537ced3a97a4d2758b974b176d16494083dcb02678088ed0754
12 many c 949c72c80a2b837bf9689542e493732a5579bf140f76b6eeb73e1b1d27cb71a4
12 many a 9fd482086d817257f081c05d59fa1a62170b6781d41bf6a40ee1f093fe170716
TABLE
    [ "$failed" -eq 0 ]
}
