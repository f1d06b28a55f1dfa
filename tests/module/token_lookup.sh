#!/usr/bin/env bash
# A filler names each token it writes through the token table's compile-time lookup: a text of the table
# compiles to that token, any other text does not compile.
#   token_lookup.sh CXX MODULE_DIR SCRATCH_DIR
set -euo pipefail

cxx=$1 module_dir=$2 scratch=$3
mkdir -p "$scratch"

# text | compiles
cases=(
    '%URLTOREPORT%|yes'
    '$PRODUCT|yes'
    '%RTL_SUPPORT_TEXT_DIRECTION%|yes'
    '%URLTOREPORTDIGST%|no'
    '%urltoreport%|no'
    '%URLTOREPORT|no'
    'Action|no'
    '|no'
)

failed=0
n=0
for case in "${cases[@]}"; do
    text=${case%|*} compiles=${case##*|}
    n=$((n + 1))
    source=$scratch/lookup_$n.cpp
    printf '#include "tokens/page_tokens.h"\nconstexpr std::string_view kToken = blockpage::tokens::Token("%s");\nstatic_assert(kToken == "%s");\n' \
        "$text" "$text" >"$source"
    if "$cxx" -std=c++20 -fsyntax-only -I"$module_dir/include" -I"$module_dir" "$source" 2>"$scratch/lookup_$n.log"; then
        result=yes
    else
        result=no
        if [[ $compiles == no ]] && ! grep -q NotATokenOfTheTable "$scratch/lookup_$n.log"; then
            echo "FAIL: '$text' fails to compile for another reason:" >&2
            sed 's/^/    /' "$scratch/lookup_$n.log" >&2
            failed=1
            continue
        fi
    fi
    if [[ $result != "$compiles" ]]; then
        echo "FAIL: Token(\"$text\") compiles: $result, expected: $compiles" >&2
        sed 's/^/    /' "$scratch/lookup_$n.log" >&2
        failed=1
    fi
done

[[ $failed -eq 0 ]] || exit 1
echo "token lookup: ${#cases[@]} cases"
