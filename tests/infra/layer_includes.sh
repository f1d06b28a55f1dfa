#!/usr/bin/env bash
# Arrows point down: nothing in server/ or pages/ includes a header of tools/ (the command's own), pages/ includes
# nothing of server/, and the HTTP layer (server/http/ and request_answer.h) includes no header of the module, the
# page library or the responder but the module's public string, which it gets through its header-only target
# (blockpage_module_string) rather than by linking the host.
#   layer_includes.sh ROOT "HTTP_LAYER_LINK_LIBRARIES"
set -euo pipefail

root=$1
IFS=';' read -r -a http_links <<<"$2"
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

# The header an include names, as the including file's folder, the root or the command's include root find it.
resolve() {
    local from=$1 name=$2 candidate
    for candidate in "$(dirname "$from")/$name" "$root/$name" "$root/tools/blockpage/$name"; do
        if [[ -f $candidate ]]; then
            realpath -m "$candidate"
            return
        fi
    done
}

mapfile -t sources < <(cd "$root" && find server pages -name '*.h' -o -name '*.cpp' | sort)
[[ ${#sources[@]} -gt 0 ]] || fail "no sources under $root/server or $root/pages"
tools_dir=$(realpath -m "$root/tools")
server_dir=$(realpath -m "$root/server")
checked=0
for source in "${sources[@]}"; do
    while IFS= read -r line; do
        checked=$((checked + 1))
        name=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<<"$line")
        found=$(resolve "$root/$source" "$name")
        [[ $name == tools/* || $found == "$tools_dir"/* ]] && fail "$source includes $name, a header of tools/"
        [[ $source == pages/* && ($name == server/* || $found == "$server_dir"/*) ]] &&
            fail "$source includes $name, a header of server/"
        if [[ $source == server/http/* || $source == server/request_answer.h ]]; then
            case $name in
            oru/basic_string.h) ;;
            oru/* | oru_platform/* | page_tokens.h | module/* | pages/* | server/responder/* | blockpage.h)
                fail "$source includes $name: the HTTP layer knows no module, page or responder header but the string" ;;
            esac
        fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$root/$source" || true)
done

string_target=0
for lib in "${http_links[@]}"; do
    case $lib in
    blockpage_module_string) string_target=1 ;;
    blockpage_host | blockpage_core | blockpage_core_internals | blockpage_pages | blockpage_server_responder)
        fail "the HTTP layer links $lib; the string header comes through blockpage_module_string" ;;
    esac
done
[[ $string_target -eq 1 ]] || fail "the HTTP layer does not link blockpage_module_string (it links: ${http_links[*]})"

[[ $failed -eq 0 ]] || exit 1
echo "layer includes: ${#sources[@]} files of server/ and pages/, $checked includes, none upward"
