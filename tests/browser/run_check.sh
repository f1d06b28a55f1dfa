#!/usr/bin/env bash
# The browser check: composes hostile pages with the sample templates and with the contexts template, then opens
# them all in headless Chromium.
#   run_check.sh HOSTILE_PAGES_PROGRAM MODULE SOURCE_DIR WORK_DIR
set -euo pipefail
program=$1 module=$2 source=$3 work=$4
here=$source/tests/browser
if [[ ! -d $here/node_modules/playwright-core ]]; then
    echo "browser check: playwright-core is not installed; run ./run setup (npm ci in tests/browser)" >&2
    exit 1
fi
if [[ ! -d $source/samples/templates || ! -d $source/samples/translations ]]; then
    echo "browser check: the sample templates and translations are missing" >&2
    exit 1
fi
rm -rf "$work" && mkdir -p "$work"
start=$(date +%s)
"$program" --module "$module" --templates "$source/samples/templates" --translations "$source/samples/translations" \
    --corpus "$here/hostile_urls.txt" --out "$work/samples" --languages en,ar
"$program" --module "$module" --templates "$here" --template contexts.html \
    --translations "$source/samples/translations" --corpus "$here/hostile_urls.txt" --out "$work/contexts" \
    --languages he
echo "browser check: pages composed in $(($(date +%s) - start)) s"
node "$here/check.mjs" "$work/samples" "$work/contexts"
