# Sourced by the set-up scripts (as root).
# install_missing [apt-get install options] -- package...
# Installs those of the packages that are not installed yet, in one apt-get run.
install_missing() {
    local options=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        options+=("$1")
        shift
    done
    shift
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update
        apt-get install -y "${options[@]}" "${missing[@]}"
    fi
}
