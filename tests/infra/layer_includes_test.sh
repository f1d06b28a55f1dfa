#!/usr/bin/env bash
# layer_includes.sh against small trees: each upward include, and each way of bringing the module to the HTTP
# layer, fails it; a tree with none passes.
#   layer_includes_test.sh LAYER_INCLUDES_SH
set -euo pipefail

check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# case: expected result, the file written, its include line, the HTTP layer's link libraries
cases=(
    "pass|server/http/a.cpp|#include <oru/basic_string.h>|blockpage_module_string;blockpage_ops"
    "pass|server/responder/a.cpp|#include \"pages/session.h\"|blockpage_module_string"
    "fail|server/responder/a.cpp|#include \"common/tool_error.h\"|blockpage_module_string"
    "fail|server/ops/a.h|#include \"tools/blockpage/cli.h\"|blockpage_module_string"
    "fail|server/icap/a.cpp|#  include \"../../tools/blockpage/cli.h\"|blockpage_module_string"
    "fail|pages/a.cpp|#include \"server/http/b.h\"|blockpage_module_string"
    "fail|server/http/a.cpp|#include <oru/blockpage.h>|blockpage_module_string"
    "fail|server/http/a.cpp|#include \"server/responder/block_responder.h\"|blockpage_module_string"
    "fail|server/request_answer.h|#include \"pages/feature_list.h\"|blockpage_module_string"
    "fail|server/http/a.cpp|#include <page_tokens.h>|blockpage_module_string"
    "fail|server/http/a.cpp|#include <oru/basic_string.h>|blockpage_host;blockpage_ops"
    "fail|server/http/a.cpp|#include <oru/basic_string.h>|blockpage_ops"
)
failed=0
for row in "${cases[@]}"; do
    IFS='|' read -r expected file include links <<<"$row"
    tree=$work/tree
    rm -rf "$tree"
    mkdir -p "$tree/server/http" "$tree/pages" "$tree/tools/blockpage/common"
    touch "$tree/tools/blockpage/common/tool_error.h" "$tree/tools/blockpage/cli.h" "$tree/server/http/b.h"
    mkdir -p "$(dirname "$tree/$file")"
    printf '%s\n' "$include" >"$tree/$file"
    if bash "$check" "$tree" "$links" >"$work/out" 2>&1; then got=pass; else got=fail; fi
    [[ $got == pass ]] || grep -q "^FAIL: " "$work/out" || got="an error: $(head -c 300 "$work/out")"
    if [[ $got != "$expected" ]]; then
        echo "FAIL: $file with '$include' linking '$links': $got, expected $expected" >&2
        failed=1
    fi
done
[[ $failed -eq 0 ]] || exit 1
echo "layer includes check: ${#cases[@]} trees judged as expected"
