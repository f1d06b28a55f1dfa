#!/usr/bin/env bash
# Installs this build into a scratch prefix, builds the example host against the installed package alone
# (find_package), runs it and compares its pages and placeholders with those of the installed blockpage command.
# Also compiles a source with the installed pkg-config file's flags.
#   example_host_test.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR CXX native|win32
# EXAMPLE_CXX_FLAGS: extra compiler flags of the example (the sanitizers of a sanitized build).
set -euo pipefail

build=$1 source=$2 scratch=$3 cxx=$4 mode=$5
prefix=$scratch/prefix
out=$scratch/pages
reference=$scratch/reference

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# Runs a step quietly; its output is shown when it fails.
step() {
    local what=$1 log=$scratch/step.log
    shift
    "$@" >"$log" 2>&1 || {
        cat "$log" >&2
        fail "$what"
    }
}

rm -rf "$scratch"
mkdir -p "$out" "$reference"
step "cmake --install" cmake --install "$build" --prefix "$prefix"

configure=(-S "$source/examples/host" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug
    "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Werror ${EXAMPLE_CXX_FLAGS:-}")
if [[ $mode == win32 ]]; then
    # A cross build looks for packages only below its root path: the package folder is named instead.
    configure+=("-DCMAKE_TOOLCHAIN_FILE=$source/cmake/toolchain-mingw-i686.cmake"
        "-Dblockpage_DIR=$(echo "$prefix"/lib/cmake/blockpage)")
    exe=.exe
    run() { bash "$source/cmake/wine-run.sh" "$build/wineprefix" "$@"; }
    native_path() { local p=$1; echo "Z:${p//\//\\}"; }
else
    configure+=("-DCMAKE_CXX_COMPILER=$cxx" "-DCMAKE_PREFIX_PATH=$prefix")
    exe=
    run() { "$@"; }
    native_path() { echo "$1"; }
fi
step "configuring the example host against the installed package" cmake "${configure[@]}"
step "building the example host" cmake --build "$scratch/build"

module=$(sed -n 's/^[^#]*set_and_check(blockpage_MODULE "\(.*\)")$/\1/p' "$prefix/lib/cmake/blockpage/blockpageConfig.cmake")
module=${module//\$\{PACKAGE_PREFIX_DIR\}/$prefix}
[[ -f $module ]] || fail "the CMake package names no installed module ($module)"

step "running the example host" run "$scratch/build/example_host$exe" "$(native_path "$module")" \
    "$(native_path "$prefix/share/blockpage")" "$(native_path "$out")"
grep -q '^composed: yes, module unloadable: yes, services released: yes' "$scratch/step.log" ||
    fail "the example host did not end cleanly: $(tail -n 1 "$scratch/step.log")"

# The same verdicts through the installed command (its module and samples found relative to itself).
blockpage=$prefix/bin/blockpage$exe
compose() {
    local name=$1
    shift
    step "blockpage compose $name" run "$blockpage" compose "$name" "$@" --out "$(native_path "$reference/$name.html")"
}
false_positive=(--false-positive-url https://report.example.com/false-positive)
compose file-download-control --url http://downloads.example.com/setup.exe
compose anti-phishing --detect-source heuristic "${false_positive[@]}" --url http://login.example.net/verify
compose personal-info-control --url https://forms.example.org/contact
compose internet-usage-control --reason outage --url https://video.example.com/watch
compose anti-malware --detect-type database --url http://files.example.com/invoice.pdf.exe "${false_positive[@]}"
compose web-site-control --verdict-reason category --category 2:database --category 4:heuristic \
    --url http://games.example.com/play "${false_positive[@]}"
step "blockpage placeholder" run "$blockpage" placeholder http://images.example.com/banner.png \
    --out "$(native_path "$reference/placeholder.gif")"
step "blockpage placeholder" run "$blockpage" placeholder http://media.example.com/intro.swf \
    --out "$(native_path "$reference/placeholder.swf")"

# Pages are composed a moment apart: the time of day they show is left out of the comparison. The example host
# keeps the markers of the parts blockpage's server adds (HTML comments, which show nothing), which blockpage
# removes where it adds no part: they are left out too.
untimed() { sed -E 's/[0-9]{2}:[0-9]{2}:[0-9]{2}/HH:MM:SS/g; s/<!--blockpage:[a-z-]+-->//g' "$1"; }
count=0
for file in "$reference"/*; do
    name=$(basename "$file")
    [[ -f $out/$name ]] || fail "the example host wrote no $name"
    cmp -s <(untimed "$file") <(untimed "$out/$name") || {
        diff <(untimed "$file") <(untimed "$out/$name") | head -n 20 >&2
        fail "$name of the example host differs from blockpage's"
    }
    count=$((count + 1))
done
[[ $count -eq 8 ]] || fail "compared $count files, not 8"

# Another build system: the pkg-config file's flags are enough to compile against the headers.
pc_dir=$prefix/lib/pkgconfig
cflags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags blockpage) || fail "pkg-config does not know blockpage"
pc_module=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable=module blockpage)
[[ -f $pc_module ]] || fail "the pkg-config file's module ($pc_module) is not installed"
printf '#include <oru/blockpage.h>\n#include <oru/module_exports.h>\nint main() { return 0; }\n' >"$scratch/pc.cpp"
# shellcheck disable=SC2086 # the flags are words
step "compiling with pkg-config's flags ($cflags)" "$cxx" -std=c++20 -fsyntax-only $cflags "$scratch/pc.cpp"

echo "example host ($mode): its 6 pages and 2 placeholders match blockpage's; find_package and pkg-config work"
