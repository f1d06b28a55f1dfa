#!/usr/bin/env bash
# A target that links the module's code sees its public headers and none of its own: no folder on the include
# path it gets from blockpage_core reaches a header of the module's folders (runtime/, engine/, ...) by the name
# the module includes it with.
#   module_include_path.sh MODULE_DIR "DIR;DIR;..."
set -euo pipefail

module_dir=$1
IFS=';' read -r -a dirs <<<"$2"

mapfile -t internal < <(cd "$module_dir" && find . -name '*.h' -not -path './include/*' | sed 's|^\./||' | sort)
[[ ${#internal[@]} -gt 0 ]] || {
    echo "FAIL: no module headers under $module_dir" >&2
    exit 1
}
[[ -f $module_dir/include/oru/module_exports.h ]] || {
    echo "FAIL: no public headers in $module_dir/include" >&2
    exit 1
}

public=0 failed=0
for dir in "${dirs[@]}"; do
    [[ -n $dir ]] || continue
    [[ $dir -ef $module_dir/include ]] && public=1
    reached=()
    for header in "${internal[@]}"; do
        [[ -f $dir/$header ]] && reached+=("$header")
    done
    if [[ ${#reached[@]} -gt 0 ]]; then
        echo "FAIL: $dir reaches ${#reached[@]} headers of the module's own folders (<${reached[0]}>, ...)" >&2
        failed=1
    fi
done
[[ $public -eq 1 ]] || {
    echo "FAIL: the public folder $module_dir/include is not on the include path (${dirs[*]})" >&2
    failed=1
}
[[ $failed -eq 0 ]] || exit 1
echo "module include path: ${#dirs[@]} folders, the public one among them, none reaches the ${#internal[@]} module headers"
