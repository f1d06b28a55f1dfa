#!/usr/bin/env bash
# The Windows release of `./run package` (build/win32-release/package/blockpage-VERSION-win32.zip), as a Windows
# host developer meets it: unpacked, it holds the module, the command, the headers, the CMake package, the samples,
# the documentation and README-Windows.txt; the module and the command import only Windows' own DLLs; under Wine
# the command composes a page from the folder it was unpacked to, with nothing set, and the example host (from the
# zip's documentation) built with MinGW against the zip's CMake package composes its pages with the zip's module.
#   zip_test.sh PACKAGE_DIR SOURCE_DIR
# Without a zip (a `./run package` that was not run) it skips (exit 77) with one line.
set -euo pipefail

package_dir=$1 source=$2
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
mapfile -t zips < <(find "$package_dir" -maxdepth 1 -name 'blockpage-*-win32.zip' 2>/dev/null)
if [[ ${#zips[@]} -eq 0 ]]; then
    echo "skipped: no Windows release in $package_dir (./run package makes it)"
    exit 77
fi
[[ ${#zips[@]} -eq 1 ]] || fail "${#zips[@]} zips in $package_dir"
zip=${zips[0]}
work=$(mktemp -d)
prefix=$work/wineprefix
cleanup() {
    bash "$source/cmake/wine-run.sh" "$prefix" --shutdown >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
step() {
    local what=$1
    shift
    "$@" >"$work/step.log" 2>&1 || {
        cat "$work/step.log" >&2
        fail "$what"
    }
}

step "unpacking $(basename "$zip")" python3 -m zipfile -e "$zip" "$work/unpacked"
top=$work/unpacked/$(basename "$zip" .zip)
[[ -d $top ]] || fail "the zip has no folder $(basename "$zip" .zip)/ at its top"
for file in README-Windows.txt bin/blockpage.dll bin/blockpage.exe include/oru/blockpage.h \
    include/oru/module_exports.h lib/cmake/blockpage/blockpageConfig.cmake share/blockpage/templates/anti_phishing.html \
    share/blockpage/translations/en/anti_phishing.json share/doc/blockpage/README.md share/doc/blockpage/host.md \
    share/doc/blockpage/examples/host/main.cpp share/doc/blockpage/copyright; do
    [[ -s $top/$file ]] || fail "the zip has no $file"
done
for binary in bin/blockpage.dll bin/blockpage.exe; do
    imports=$(i686-w64-mingw32-objdump -p "$top/$binary" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z')
    [[ -n $imports ]] || fail "$binary imports nothing, or objdump cannot read it"
    while read -r dll; do
        case $dll in
        kernel32.dll | user32.dll | advapi32.dll | msvcrt.dll | ws2_32.dll | mswsock.dll | shell32.dll | ole32.dll | \
            bcrypt.dll | api-ms-win-*) ;;
        *) fail "$binary imports $dll, which Windows does not have" ;;
        esac
    done <<<"$imports"
done

run() { bash "$source/cmake/wine-run.sh" "$prefix" "$@"; }
windows() { local p=$1; echo "Z:${p//\//\\}"; }
step "a Wine prefix" bash "$source/cmake/wine-run.sh" "$prefix" --init
# The command from the unpacked folder, with nothing set: it finds the module and the samples beside itself.
step "blockpage.exe compose anti-phishing" env -u BLOCKPAGE_MODULE -u BLOCKPAGE_TEMPLATES -u BLOCKPAGE_TRANSLATIONS \
    bash "$source/cmake/wine-run.sh" "$prefix" "$top/bin/blockpage.exe" compose anti-phishing \
    --url 'http://login.example.net/<verify>' --out "$(windows "$work/page.html")"
english=$(sed -n 's/^ *"Action": "\(.*\)",$/\1/p' "$top/share/blockpage/translations/en/anti_phishing.json")
grep -qF "$english" "$work/page.html" || fail "the page lacks the zip's English text '$english'"
grep -qF 'http://login.example.net/&lt;verify&gt;' "$work/page.html" || fail "the page lacks the escaped address"

# What README-Windows.txt tells a host developer: the example host against the zip's CMake package.
step "configuring the example host against the zip" cmake -S "$top/share/doc/blockpage/examples/host" \
    -B "$work/host" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_TOOLCHAIN_FILE=$source/cmake/toolchain-mingw-i686.cmake" \
    "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror" "-Dblockpage_DIR=$top/lib/cmake/blockpage"
step "building the example host" cmake --build "$work/host"
mkdir -p "$work/pages"
step "running the example host" run "$work/host/example_host.exe" "$(windows "$top/bin/blockpage.dll")" \
    "$(windows "$top/share/blockpage")" "$(windows "$work/pages")"
grep -q '^composed: yes, module unloadable: yes, services released: yes' "$work/step.log" ||
    fail "the example host did not end cleanly: $(tail -n 1 "$work/step.log")"
pages=$(find "$work/pages" -type f | wc -l)
[[ $pages -eq 8 ]] || fail "the example host wrote $pages files, not 8"
echo "Windows release: $(basename "$zip") unpacked; the command composed a page under Wine from its own folder; the" \
    "example host built against the zip's CMake package composed its 8 files with the zip's module"
