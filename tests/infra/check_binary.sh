#!/usr/bin/env bash
# Checks what a built binary imports and exports.
#   check_binary.sh pe-imports  OBJDUMP FILE...        every imported DLL is a Windows system DLL
#   check_binary.sh pe-exports  OBJDUMP FILE NAME...   the DLL exports exactly these names
#   check_binary.sh elf-exports NM FILE NAME...        the library defines exactly these dynamic symbols
#                                                     (besides the ones the linker adds)
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# System DLLs of Windows (case-insensitive); the runtime of the compiler is linked in, never imported.
system_dll='^(kernel32|kernelbase|ntdll|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|advapi32|user32|gdi32|shell32|shlwapi|ole32|oleaut32|rpcrt4|ws2_32|wsock32|bcrypt|crypt32|secur32|version|userenv|winmm|psapi|dbghelp|iphlpapi|comctl32|comdlg32|imm32|setupapi|winhttp|wininet|normaliz)\.dll$'

# Sorted names, one a line, compared with the wanted ones.
compare_names() {
    local what=$1 file=$2 found=$3
    shift 3
    local wanted
    wanted=$(printf '%s\n' "$@" | sort -u)
    if [[ $found != "$wanted" ]]; then
        echo "$file: $what" >&2
        echo "  found:" >&2
        sed 's/^/    /' <<<"$found" >&2
        echo "  wanted:" >&2
        sed 's/^/    /' <<<"$wanted" >&2
        fail "$file exports other names than wanted"
    fi
}

mode=${1:-}
tool=${2:-}
[[ -n $mode && -n $tool ]] || fail "usage: check_binary.sh MODE TOOL FILE [NAME...]"
shift 2

case $mode in
pe-imports)
    [[ $# -ge 1 ]] || fail "no file to check"
    for file in "$@"; do
        [[ -f $file ]] || fail "$file: missing"
        dump=$("$tool" -p "$file") || fail "$file: $tool failed"
        imports=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$dump")
        [[ -n $imports ]] || fail "$file: no import table found"
        bad=$(grep -viE "$system_dll" <<<"$imports" || true)
        [[ -z $bad ]] || fail "$file imports non-system DLLs: $(tr '\n' ' ' <<<"$bad")"
        echo "$file imports: $(tr '\n' ' ' <<<"$imports")"
    done
    ;;
pe-exports)
    file=${1:?file}
    shift
    [[ -f $file ]] || fail "$file: missing"
    dump=$("$tool" -p "$file") || fail "$file: $tool failed"
    # The name table lists "[ n] name" lines after its header, up to a blank line.
    found=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
                 table && /^[[:space:]]*$/ { table = 0 }
                 table && match($0, /\][[:space:]]+[^[:space:]]+/) { name = substr($0, RSTART + 1, RLENGTH - 1); gsub(/[[:space:]]/, "", name); print name }' \
        <<<"$dump" | sort -u)
    compare_names "export table" "$file" "$found" "$@"
    echo "$file exports: $(tr '\n' ' ' <<<"$found")"
    ;;
elf-exports)
    file=${1:?file}
    shift
    [[ -f $file ]] || fail "$file: missing"
    symbols=$("$tool" -D --defined-only "$file") || fail "$file: $tool failed"
    # Symbols the linker itself defines are not ours.
    found=$(awk 'NF >= 3 { print $3 }' <<<"$symbols" | sed 's/@.*//' |
        grep -vE '^(_init|_fini|_edata|_end|__bss_start|_DYNAMIC|_GLOBAL_OFFSET_TABLE_)$' | sort -u || true)
    compare_names "dynamic symbols" "$file" "$found" "$@"
    echo "$file exports: $(tr '\n' ' ' <<<"$found")"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
