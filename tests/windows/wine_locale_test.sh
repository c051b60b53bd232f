#!/usr/bin/env bash
# The Windows program under Wine opens and writes files named beyond ASCII
# whatever the caller's locale, none at all included (a plain container):
# wine-run runs Wine under C.UTF-8 then. Where no UTF-8 locale can be had,
# wine-run says so on stderr.
#
#   wine_locale_test.sh WINDOWS_ONDULA_EXE WINDOWS_DLL OUT_DIR
set -uo pipefail

exe=$1 dll=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../scripts/wine-run
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$out" && mkdir -p "$out/café"
input=$out/café/入力.png
cp "$here/../data/png/rgba8.png" "$input"

for locale in unset POSIX C; do
    rm -f "$out/café/出力.png"
    if [ "$locale" = unset ]; then
        run=(env -u LANG -u LC_ALL -u LC_CTYPE -u LANGUAGE)
    else
        run=(env -u LANG -u LC_CTYPE -u LANGUAGE LC_ALL="$locale")
    fi
    if ! "${run[@]}" "$wine_run" "$exe" render --plugin "$dll" --input "$input" \
            --radius 30 --wave-height 40 --output "$out/café/出力.png" 2>"$out/err.txt"; then
        fail "locale $locale: ondula.exe failed: $(cat "$out/err.txt")"
    elif [ ! -s "$out/café/出力.png" ]; then
        fail "locale $locale: no output written"
    fi
done

# No UTF-8 locale to be had (a libc without C.UTF-8, seen through a stand-in
# `locale` that knows none): said once, and the run goes on.
mkdir -p "$out/bin"
printf '#!/bin/sh\necho ANSI_X3.4-1968\n' >"$out/bin/locale"
chmod +x "$out/bin/locale"
env -u LANG -u LC_ALL -u LANGUAGE PATH="$out/bin:$PATH" "$wine_run" "$exe" --version \
    >/dev/null 2>"$out/err.txt" || fail "without a UTF-8 locale: ondula.exe --version failed"
grep -q "^wine-run: no UTF-8 locale here" "$out/err.txt" ||
    fail "without a UTF-8 locale, wine-run did not say so: $(cat "$out/err.txt")"

[ "$failures" -eq 0 ] && echo "Wine names beyond ASCII in every locale: passed"
exit $((failures > 0))
