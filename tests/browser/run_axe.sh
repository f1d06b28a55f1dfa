#!/usr/bin/env bash
# The accessibility check: composes the gallery of the bundled samples (every feature, language and colour pair)
# with the blockpage tool, then runs axe-core over every page and the index in headless Chromium.
#   run_axe.sh BLOCKPAGE_TOOL SOURCE_DIR WORK_DIR
set -euo pipefail
tool=$1 source=$2 work=$3
here=$source/tests/browser
for package in playwright-core axe-core; do
    if [[ ! -d $here/node_modules/$package ]]; then
        echo "accessibility check: $package is not installed; run ./run setup (npm ci in tests/browser)" >&2
        exit 1
    fi
done
rm -rf "$work" && mkdir -p "$work"
"$tool" gallery --strict --out "$work/gallery" --templates "$source/samples/templates" \
    --translations "$source/samples/translations"
node "$here/axe.mjs" "$work/gallery"
