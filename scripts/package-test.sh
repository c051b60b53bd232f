#!/usr/bin/env bash
# Builds the packages of two finished builds and tries them as a user gets
# them: the Debian package unpacked into a temporary root, the Windows ZIP
# unpacked into a temporary folder, and the programs run from there.
#
#   scripts/package-test.sh [LINUX_BUILD [WINDOWS_BUILD]]
#
# The folders default to build/linux and build/windows (the presets'). Both
# must be built. The Windows programs run under Wine in WINDOWS_BUILD's own
# prefix (scripts/wine-run). Exits non-zero with a message on the first
# failure; prints the packages' names, sizes and contents.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
wine_run=$here/wine-run

die() { echo "package-test: $*" >&2; exit 1; }
ok() { echo "ok   $*"; }

[ $# -le 2 ] || die "usage: scripts/package-test.sh [LINUX_BUILD [WINDOWS_BUILD]]"
linux_arg=${1:-$root/build/linux}
windows_arg=${2:-$root/build/windows}
linux=$(cd "$linux_arg" 2>/dev/null && pwd) || die "no Linux build folder $linux_arg"
windows=$(cd "$windows_arg" 2>/dev/null && pwd) || die "no Windows build folder $windows_arg"

for tool in cpack dpkg-deb unzip ffmpeg cmp man col; do
    command -v "$tool" >/dev/null || die "$tool is not installed (scripts/setup.sh --tests --windows)"
done
bundle=Ondula.ofx.bundle
for file in "$linux/CMakeCache.txt" "$linux/bin/ondula" "$linux/bin/Ondula.so" "$linux/frei0r-1/ondula.so" \
            "$linux/ofx/$bundle/Contents/Linux-x86-64/Ondula.ofx" \
            "$windows/CMakeCache.txt" "$windows/bin/ondula.exe" "$windows/bin/Ondula.dll" \
            "$windows/ofx/$bundle/Contents/Win64/Ondula.ofx"; do
    [ -f "$file" ] || die "missing $file: build both folders first"
done

cache_value() {  # CACHE_FILE NAME
    sed -n "s/^$2:[A-Z]*=//p" "$1" | head -n 1
}
version=$(cache_value "$linux/CMakeCache.txt" CMAKE_PROJECT_VERSION)
[ -n "$version" ] || die "cannot read the version from $linux/CMakeCache.txt"
[ "$(cache_value "$windows/CMakeCache.txt" CMAKE_PROJECT_VERSION)" = "$version" ] ||
    die "the two builds are of different versions"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ondula-package-test.XXXXXX")
tmp=$(realpath "$tmp")  # as the programs see their own folder
cleanup() { rm -rf "$tmp"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the packages ---------------------------------------------------------
make_package() {  # BUILD_DIR PATTERN
    rm -rf "$1/packages"
    (cd "$1" && cpack --config CPackConfig.cmake) >"$tmp/cpack.log" 2>&1 ||
        { cat "$tmp/cpack.log" >&2; die "cpack failed in $1"; }
    local found
    found=$(find "$1/packages" -maxdepth 1 -name "$2" -type f)
    [ -n "$found" ] && [ "$(echo "$found" | wc -l)" -eq 1 ] ||
        { cat "$tmp/cpack.log" >&2; die "cpack in $1 did not write one $2"; }
    echo "$found"
}
deb=$(make_package "$linux" "ondula_${version}-1_*.deb")
zip=$(make_package "$windows" "Ondula-${version}-win64.zip")
ok "built $(basename "$deb") and $(basename "$zip")"

# --- the Debian package: its fields and exactly its files -----------------
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = ondula ] || die "package name is $(field Package)"
[ "$(field Version)" = "${version}-1" ] || die "package version is $(field Version)"
[ "$(field Section)" = graphics ] || die "section is $(field Section)"
[ -n "$(field Maintainer)" ] || die "no Maintainer field"
depends=$(field Depends)
for library in libc6 libstdc++6 libpng16-16 libswscale6; do
    [[ "$depends" == *"$library"* ]] || die "Depends does not name $library: $depends"
done
ok "deb fields: ondula ${version}-1, graphics, Depends: $depends"

# Files only (folders aside), as ./path, sorted.
dpkg-deb --contents "$deb" >"$tmp/deb.contents"
awk '$1 !~ /^d/ {print $6}' "$tmp/deb.contents" | sort >"$tmp/deb.list"
sort >"$tmp/deb.expected" <<EOF
./usr/OFX/Plugins/$bundle/Contents/Linux-x86-64/Ondula.ofx
./usr/bin/ondula
./usr/lib/frei0r-1/ondula.so
./usr/lib/ondula/plugins/Ondula.so
./usr/share/doc/ondula/CHANGELOG.md
./usr/share/doc/ondula/LICENSE
./usr/share/doc/ondula/README.md
./usr/share/doc/ondula/copyright
./usr/share/kdenlive/effects/frei0r_ondula.xml
./usr/share/man/man1/ondula.1.gz
./usr/share/ondula/preview/ondula-preview.html
./usr/share/shotcut/qml/filters/ondula/meta.qml
./usr/share/shotcut/qml/filters/ondula/ui.qml
./usr/share/shotcut/qml/filters/ondula/vui.qml
EOF
diff -u "$tmp/deb.expected" "$tmp/deb.list" >&2 || die "the .deb does not hold exactly the expected files"
grep -q '^-rwxr-xr-x .* ./usr/bin/ondula$' "$tmp/deb.contents" ||
    die "/usr/bin/ondula is not an executable file (rwxr-xr-x)"
ok "deb contents"

# --- the installed Linux program, found plug-in and all -------------------
dpkg-deb -x "$deb" "$tmp/root"
installed=$tmp/root/usr/bin/ondula
installed_plugin=$tmp/root/usr/lib/ondula/plugins/Ondula.so
run() { env -u ONDULA_PLUGIN "$@"; }

out=$(run "$installed" --version) || die "installed ondula --version failed"
[ "$(echo "$out" | head -n 1)" = "ondula $version" ] || die "--version says: $(echo "$out" | head -n 1)"
[[ "$out" == *"Plug-in $installed_plugin:"* ]] || die "--version does not name the installed plug-in: $out"
[[ "$out" == *"Ondula, v${version%.*}"* ]] || die "--version does not show the About text: $out"
ok "installed ondula --version: ondula $version, the installed plug-in's About text"

out=$(run "$installed" info) || die "installed ondula info failed"
[[ "$out" == *"$installed_plugin"* ]] || die "ondula info did not read the installed plug-in: $out"
ok "installed ondula info reads $installed_plugin"

render_args=(render --radius 30 --wave-height 80 --time 0.5)
run "$installed" "${render_args[@]}" --output "$tmp/installed.png" >/dev/null ||
    die "installed ondula render failed"
run "$linux/bin/ondula" "${render_args[@]}" --output "$tmp/build.png" >/dev/null ||
    die "the build tree's ondula render failed"
[ "$(head -c 8 "$tmp/installed.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    die "the installed ondula did not write a PNG"
cmp -s "$tmp/installed.png" "$tmp/build.png" ||
    die "the installed ondula renders other bytes than the build tree's"
ok "installed ondula render: a PNG, byte for byte the build tree's"

# The preview page: the web build's, found by the installed ondula.
preview_page=$(cache_value "$linux/CMakeCache.txt" ONDULA_PREVIEW_PAGE)
[ -n "$preview_page" ] && [ -f "$preview_page" ] || die "the Linux build names no preview page (ONDULA_PREVIEW_PAGE)"
installed_page=$tmp/root/usr/share/ondula/preview/ondula-preview.html
cmp -s "$installed_page" "$preview_page" ||
    die "the installed preview page is not the web build's $preview_page"
out=$(run "$installed" preview --no-open) || die "installed ondula preview failed"
[ "$out" = "$installed_page" ] || die "installed ondula preview names $out"
ok "installed ondula preview names the installed page, the web build's"

# The man page reads as one.
page=$(MANWIDTH=200 man -l "$tmp/root/usr/share/man/man1/ondula.1.gz" 2>"$tmp/man.err" |
       col -b | tr -s '[:space:]' ' ') ||
    die "man -l cannot show the man page: $(cat "$tmp/man.err")"
for text in "ondula - apply the Ondula wave distortion" "ondula COMMAND" "Exit codes" \
            "ONDULA_PLUGIN" "/usr/lib/ondula/plugins/Ondula.so" "MIT License" \
            "ondula render Usage: ondula render" "--wave-height" "ondula info Usage"; do
    [[ "$page" == *"$text"* ]] || die "the man page lacks \"$text\""
done
ok "man page ($(zcat "$tmp/root/usr/share/man/man1/ondula.1.gz" | wc -l) lines of roff)"

# The frei0r filter: where the package puts it is a folder ffmpeg searches
# without FREI0R_PATH (its built-in list, read from libavfilter itself), and
# from the unpacked tree it renders what the build tree's module renders.
avfilter=$(ldd "$(command -v ffmpeg)" | awk '/libavfilter\.so/ {print $3; exit}')
[ -n "$avfilter" ] && [ -f "$avfilter" ] || die "cannot find the libavfilter that ffmpeg loads"
grep -qaF /usr/lib/frei0r-1/ "$avfilter" ||
    die "$avfilter does not search /usr/lib/frei0r-1/, where the package puts ondula.so"
frei0r_run() {  # FOLDER OUT
    env -u HOME FREI0R_PATH="$1" ffmpeg -v error -f lavfi -i testsrc2=size=128x64:rate=24:duration=0.25 \
        -vf "frei0r=ondula:0.4|0.3|0.6|y|0.7|0.2|0.25" -f rawvideo -pix_fmt rgba "$2"
}
frei0r_run "$tmp/root/usr/lib/frei0r-1" "$tmp/frei0r-installed.rgba" ||
    die "ffmpeg cannot apply the unpacked frei0r filter"
frei0r_run "$linux/frei0r-1" "$tmp/frei0r-build.rgba" || die "ffmpeg cannot apply the build tree's frei0r filter"
cmp -s "$tmp/frei0r-installed.rgba" "$tmp/frei0r-build.rgba" ||
    die "the unpacked frei0r filter renders other frames than the build tree's"
cmp -s "$tmp/frei0r-installed.rgba" <(ffmpeg -v error -f lavfi -i testsrc2=size=128x64:rate=24:duration=0.25 \
    -f rawvideo -pix_fmt rgba -) && die "the unpacked frei0r filter left the frames unchanged"
ok "frei0r: /usr/lib/frei0r-1/ondula.so, where $(basename "$avfilter") looks; ffmpeg applies it unpacked"

# The editors' panels: where the package puts them is where Debian's
# kdenlive and shotcut keep their own (their data packages' file lists say
# so), and they are the source tree's files.
for editor in kdenlive-data shotcut-data; do
    dpkg-query -W -f='${Status}' "$editor" 2>/dev/null | grep -q "install ok installed" ||
        die "$editor is not installed (scripts/setup.sh --tests)"
done
dpkg-query -L kdenlive-data >"$tmp/kdenlive.list"
dpkg-query -L shotcut-data >"$tmp/shotcut.list"
grep -q '^/usr/share/kdenlive/effects/frei0r_[a-z0-9]*\.xml$' "$tmp/kdenlive.list" ||
    die "Debian's kdenlive keeps no frei0r effect descriptions in /usr/share/kdenlive/effects/"
grep -q '^/usr/share/shotcut/qml/filters/[a-z0-9_]*/meta\.qml$' "$tmp/shotcut.list" ||
    die "Debian's shotcut keeps no filter folders in /usr/share/shotcut/qml/filters/"
cmp -s "$tmp/root/usr/share/kdenlive/effects/frei0r_ondula.xml" "$root/packaging/kdenlive/frei0r_ondula.xml" ||
    die "the packaged Kdenlive effect description is not packaging/kdenlive/frei0r_ondula.xml"
diff -r "$tmp/root/usr/share/shotcut/qml/filters/ondula" "$root/packaging/shotcut/ondula" >&2 ||
    die "the packaged Shotcut filter folder is not packaging/shotcut/ondula"
ok "editors: /usr/share/kdenlive/effects/frei0r_ondula.xml and /usr/share/shotcut/qml/filters/ondula/, beside Debian's own"

# The OpenFX bundle: in /usr/OFX/Plugins, where Linux OpenFX hosts look,
# exporting its two entry points and nothing else.
ofx_binary=$tmp/root/usr/OFX/Plugins/$bundle/Contents/Linux-x86-64/Ondula.ofx
exports=$(nm -D --defined-only "$ofx_binary" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$exports" = "OfxGetNumberOfPlugins OfxGetPlugin " ] ||
    die "the unpacked OpenFX bundle exports: $exports"
ok "OpenFX: /usr/OFX/Plugins/$bundle, exporting OfxGetNumberOfPlugins and OfxGetPlugin alone"

# Any other prefix works the same: the program finds its plug-in from its
# own folder.
cmake --install "$linux" --prefix "$tmp/prefix" >/dev/null || die "cmake --install failed"
out=$(run "$tmp/prefix/bin/ondula" info) || die "ondula info under another prefix failed"
[[ "$out" == *"$tmp/prefix/lib/ondula/plugins/Ondula.so"* ]] ||
    die "ondula under another prefix did not find its plug-in: $out"
[ -f "$tmp/prefix/lib/frei0r-1/ondula.so" ] || die "cmake --install put no lib/frei0r-1/ondula.so"
ok "cmake --install --prefix: ondula info finds the plug-in there; lib/frei0r-1/ondula.so"

# --- the Windows ZIP: exactly its files, then the programs under Wine -----
top=Ondula-${version}-win64
unzip -Z1 "$zip" | grep -v '/$' | sort >"$tmp/zip.list"
sort >"$tmp/zip.expected" <<EOF
$top/CHANGELOG.md
$top/INSTALL-WINDOWS.txt
$top/LICENSE.txt
$top/Ondula.dll
$top/$bundle/Contents/Win64/Ondula.ofx
$top/README.md
$top/ondula.exe
$top/preview/ondula-preview.html
EOF
diff -u "$tmp/zip.expected" "$tmp/zip.list" >&2 || die "the ZIP does not hold exactly the expected files"
ok "zip contents"
unzip -q "$zip" -d "$tmp/win"
exe=$tmp/win/$top/ondula.exe

export ONDULA_WINEPREFIX=$windows/wineprefix
"$wine_run" --init "$windows" >/dev/null || die "cannot prepare the Wine prefix of $windows"
under_wine() { run "$wine_run" "$@" | tr -d '\r'; }

out=$(under_wine "$exe" --version) || die "unpacked ondula.exe --version failed"
[ "$(echo "$out" | head -n 1)" = "ondula $version" ] || die "ondula.exe --version says: $out"
[[ "$out" == *"Ondula.dll:"* && "$out" == *"Ondula, v${version%.*}"* ]] ||
    die "ondula.exe --version did not load the DLL beside it: $out"
out=$(under_wine "$exe" info) || die "unpacked ondula.exe info failed"
[[ "$out" == *"$top\\Ondula.dll"* && "$out" == *"Ondula"* ]] ||
    die "ondula.exe info did not read the DLL beside it: $out"
ok "unpacked ondula.exe info reads the unpacked DLL"
out=$(under_wine "$exe" preview --no-open) || die "unpacked ondula.exe preview failed"
[[ "$out" == *"$top\\preview\\ondula-preview.html" ]] || die "ondula.exe preview names $out"
cmp -s "$tmp/win/$top/preview/ondula-preview.html" "$preview_page" ||
    die "the ZIP's preview page is not the web build's $preview_page"
ok "unpacked ondula.exe preview names the page in the ZIP's preview folder"

under_wine "$exe" "${render_args[@]}" --output "$tmp/windows.png" >/dev/null ||
    die "unpacked ondula.exe render failed"
# The two builds write PNG through different zlib builds: compare pixels.
pixels() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgba64le - | md5sum; }
[ "$(head -c 8 "$tmp/windows.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    die "ondula.exe did not write a PNG"
[ "$(pixels "$tmp/windows.png")" = "$(pixels "$tmp/installed.png")" ] ||
    die "the unpacked Windows build renders other pixels than the installed Linux build"
ok "unpacked ondula.exe render: the same pixels as the installed Linux ondula"

# --- what was made ---------------------------------------------------------
echo
echo "Packages:"
for package in "$deb" "$zip"; do
    printf '  %s  %s bytes\n' "$package" "$(stat -c %s "$package")"
done
echo
echo "$(basename "$deb"):"
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {printf "  %10s  %s\n", $3, $6}'
echo "$(basename "$zip"):"
unzip -l "$zip" | awk 'NR > 3 && $4 != "" && $4 !~ /\/$/ {printf "  %10s  %s\n", $1, $4}'
echo
echo "package-test: all passed"
