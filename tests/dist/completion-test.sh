#!/usr/bin/env bash
# Types command lines into an interactive bash (on a terminal of its own, through script) with
# bash-completion and our completion files loaded, presses Tab once in each, runs the line and
# compares the arguments the command got: a file name with blanks or quotes, written with a
# backslash, in single or in double quotes, must arrive whole. kivloader and kivpack are shell
# functions here that record their arguments.
# Skipped (77) without bash-completion or script (util-linux).
set -euo pipefail
completions=$(cd "$1" && pwd)
helpers=/usr/share/bash-completion/bash_completion
if [[ ! -r $helpers ]] || ! command -v script > /dev/null; then
    echo "skipped: needs bash-completion and script"; exit 77
fi

# The files also load into a shell without bash-completion (no extglob), as the package test sources
# them.
for program in kivloader kivpack; do
    bash --norc -c "source '$completions/$program' && complete -p $program" > /dev/null ||
        { echo "FAILED: $program's completion does not load on its own" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files" "$work/files/Sub Dir"
touch "$work/files/My App.kiv" "$work/files/Other.KIV" "$work/files/it's.kiv" "$work/files/notes.txt"
cat > "$work/rc" << RC
source $helpers
source '$completions/kivloader'
source '$completions/kivpack'
kivloader() { printf '<%s>' "\$@" >> '$work/got'; echo >> '$work/got'; }
kivpack() { kivloader "\$@"; }
cd '$work/files'
PS1='$ '
RC

# Each row: what is typed before Tab, then the arguments the command must get.
cases=(
    'kivloader My\ '              '<My App.kiv>'
    "kivloader 'My "              '<My App.kiv>'
    'kivloader "My '              '<My App.kiv>'
    'kivloader it'                "<it's.kiv>"
    'kivloader -d Ot'             '<-d><Other.KIV>'
    'kivloader Su'                '<Sub Dir/>'
    'kivloader /dl Ot'            '</dl><Other.KIV>'
    'kivloader Tool.kiv "My '     '<Tool.kiv><My App.kiv>'
    'kivloader --odd.kiv no'      '<--odd.kiv><notes.txt>'
    'kivloader /srv/x.kiv -d no'  '</srv/x.kiv><-d><notes.txt>'
    'kivloader x.kiv no'          '<x.kiv><notes.txt>'
    'kivpack verify My\ '         '<verify><My App.kiv>'
    "kivpack create -o 'My "      '<create><-o><My App.kiv>'
    'kivpack create no'           '<create><notes.txt>'
)
: > "$work/keys"
expected=
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    printf '%s\t\n' "${cases[i]}" >> "$work/keys"
    expected+="${cases[i + 1]}"$'\n'
done
echo exit >> "$work/keys"
: > "$work/got"
# A completion that leaves a quote open would keep the shell reading: the time-out ends it.
timeout 30 script -qec "bash --rcfile '$work/rc' -i" /dev/null < "$work/keys" > "$work/screen" || true
got=$(cat "$work/got")
if [[ $got != "${expected%$'\n'}" ]]; then
    echo "FAILED: the completed command lines gave other arguments" >&2
    paste <(printf '%s' "$expected") <(printf '%s\n' "$got") | sed 's/^/  expected | got: /' >&2
    exit 1
fi
echo "every name completed whole ($((${#cases[@]} / 2)) command lines)"
