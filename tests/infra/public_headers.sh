#!/usr/bin/env bash
# Compiles every public header of the module alone, with nothing on the include path but the public folder, the
# way a host's build meets it; on Windows also once after a full <windows.h>.
#   public_headers.sh CXX INCLUDE_DIR SCRATCH_DIR [--windows]
set -euo pipefail

cxx=$1 include_dir=$2 scratch=$3 windows=${4:-}
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor -Wconversion
    -Wsign-conversion -Wold-style-cast -I"$include_dir")

mkdir -p "$scratch"
mapfile -t headers < <(cd "$include_dir" && find . -name '*.h' | sed 's|^\./||' | sort)
[[ ${#headers[@]} -gt 0 ]] || {
    echo "FAIL: no public headers in $include_dir" >&2
    exit 1
}

failed=0
compile() {
    local name=$1 source=$2
    if ! "$cxx" "${flags[@]}" -x c++ "$source" 2>"$scratch/$name.log"; then
        echo "FAIL: $name does not compile alone:" >&2
        sed 's/^/    /' "$scratch/$name.log" >&2
        failed=1
    fi
}

for header in "${headers[@]}"; do
    name=${header//\//_}
    # Twice: the second inclusion checks the guard.
    printf '#include <%s>\n#include <%s>\n' "$header" "$header" >"$scratch/$name.cpp"
    compile "$name" "$scratch/$name.cpp"
done

if [[ $windows == --windows ]]; then
    {
        echo '#include <windows.h>'
        printf '#include <%s>\n' "${headers[@]}"
    } >"$scratch/after_windows_h.cpp"
    compile after_windows_h "$scratch/after_windows_h.cpp"
fi

[[ $failed -eq 0 ]] || exit 1
echo "public headers: ${#headers[@]} compile alone (${headers[*]})"
