# shellcheck shell=bash
# What release.sh, verify.sh and package.sh share: the project's identity
# and version, the release presets and their machine types, the environment
# every release build runs in and its sandbox, the commit and its time
# stamp, git without the caller's settings, and the tools. Sourced; sets
# nothing but functions and the variables below.

release_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck disable=SC2034 # for the scripts that source this
project_dir=$(dirname "$release_dir")

# value_of FILE KEY: the value of KEY in a file of "key: value" lines, such
# as BUILD-INFO; the first, where there are several.
value_of() { sed -n "s/^$2: //p" "$1" | head -n 1; }

# identity KEY: one value of the project's identity (release/identity).
identity() { value_of "$release_dir/identity" "$1"; }

# The project's name and version, as CMakeLists.txt's project() gives them.
project_name() { sed -n 's/^project(\([A-Za-z0-9_.-]*\).*/\1/p' "$project_dir/CMakeLists.txt" | head -n 1; }
# project_field NAME: DESCRIPTION or HOMEPAGE_URL from project(), one line
# of its own each.
project_field() { sed -n "s/^[[:space:]]*$1 \"\\([^\"]*\\)\"\$/\\1/p" "$project_dir/CMakeLists.txt" | head -n 1; }
project_version() { sed -n 's/^[[:space:]]*VERSION \([0-9][0-9.]*\)$/\1/p' "$project_dir/CMakeLists.txt" | head -n 1; }

# changelog_has VERSION: CHANGELOG.md has a section for that version.
changelog_has() { grep -qxF -e "## $1" "$project_dir/CHANGELOG.md" 2>/dev/null; }

# The release presets and each one's PE machine type: release/presets.
release_presets() { sed -n 's/^\([a-z0-9_-]*\)[[:space:]]\{1,\}[0-9a-f]\{4\}$/\1/p' "$release_dir/presets"; }
preset_machine() { awk -v preset="$1" '$1 == preset && NF == 2 { print $2; found = 1 } END { exit !found }' "$release_dir/presets"; }

# Drops every GIT_* variable: git exports GIT_DIR and others to hooks, and
# with them another repository would answer for this one.
forget_git_environment() {
    local variable
    while IFS= read -r variable; do
        case $variable in GIT_*) unset "$variable" ;; esac
    done < <(compgen -e)
}

# git with none of the caller's configuration, and line ends as committed.
plain_git() {
    GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_TERMINAL_PROMPT=0 \
        git -c core.autocrlf=false -c core.eol=lf -c core.symlinks=true -c core.hooksPath=/dev/null \
        -c advice.detachedHead=false -c protocol.allow=never -c protocol.file.allow=always "$@"
}

# clean_room_clone SOURCE COMMIT DEST: a fresh clone of COMMIT, its files
# exactly the commit's.
clean_room_clone() {
    plain_git clone -q --no-checkout --no-hardlinks -- "$1" "$3" &&
        plain_git -C "$3" checkout -q --detach "$2"
}

# The only environment a release build sees, with a HOME of its own beside
# it. Nothing of the caller's passes: no compiler, linker, CMake, zip or git
# variable, no key.
clean_environment=(PATH=/usr/local/bin:/usr/bin:/bin LC_ALL=C TZ=UTC0 GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null)

# clean_env HOME [VAR=value...] COMMAND...: runs COMMAND in that environment.
clean_env() {
    local home=$1
    shift
    env -i "${clean_environment[@]}" HOME="$home" "$@"
}

# The builds' parallelism: the machine's.
build_jobs() { nproc 2>/dev/null || echo 1; }

# source_date_epoch DIR: the committer time of DIR's HEAD, or the caller's
# SOURCE_DATE_EPOCH when it is set (checked).
source_date_epoch() {
    if [ -n "${SOURCE_DATE_EPOCH+set}" ]; then
        [[ $SOURCE_DATE_EPOCH =~ ^[0-9]{1,12}$ ]] || return 1
        echo "$SOURCE_DATE_EPOCH"
    else
        plain_git -C "$1" log -1 --format=%ct
    fi
}

# require_tools PREFIX TOOL...: every tool is installed, or says which is not.
require_tools() {
    local prefix=$1 tool
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$prefix: $tool is not installed (check.sh names the Debian packages)" >&2; return 1; }
    done
}

# sandboxed SECONDS DIR COMMAND...: COMMAND with DIR writable and nothing
# else, the paths in sandbox_inputs bound read-only beside it, no network,
# no other process in sight, the system read-only with only the parts of
# /etc that a build reads (no shadow, no host keys, no private keys; the
# sandbox's own root is read-only too), no home and no other checkout in
# sight. It runs as a user other than 0 in a user namespace of its own,
# with every capability dropped, so that it holds when its caller runs as
# root: nothing inside can remount what is bound read-only. Ended after
# SECONDS. With sandbox=no, COMMAND runs in DIR with the clean environment
# alone.
sandbox=yes
sandbox_etc=(alternatives ld.so.cache ld.so.conf ld.so.conf.d dpkg passwd group nsswitch.conf ssl/openssl.cnf ssl/certs)
sandbox_inputs=()
sandboxed() {
    local seconds=$1 dir=$2 path
    shift 2
    if [ $sandbox = no ]; then
        (cd "$dir" && timeout "$seconds" env -i "${clean_environment[@]}" HOME="$dir/home" "$@")
        return
    fi
    local binds=()
    for path in /usr /bin /sbin /lib /lib32 /lib64 /var/lib/dpkg "${sandbox_etc[@]/#//etc/}"; do
        [ ! -e "$path" ] || binds+=(--ro-bind "$path" "$path")
    done
    binds+=(--proc /proc --dev /dev --tmpfs /tmp)
    for path in "${sandbox_inputs[@]}"; do binds+=(--ro-bind "$path" "$path"); done
    timeout "$seconds" bwrap --unshare-all --unshare-user --uid 1000 --gid 1000 --cap-drop ALL \
        --die-with-parent --new-session "${binds[@]}" --bind "$dir" "$dir" --remount-ro / --chdir "$dir" \
        env -i "${clean_environment[@]}" HOME="$dir/home" "$@"
}
