# shellcheck shell=bash
# What release.sh, verify.sh and package.sh share: the project's identity
# and version, the release presets, git without the caller's settings, the
# room that holds one commit, and the sandbox that the commit's code runs
# in. Sourced; sets nothing but functions and the variables below.

release_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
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
# program_description PROGRAM: what the program says it is, the name its
# signature carries (set(<PROGRAM>_DESCRIPTION "...") in CMakeLists.txt).
program_description() {
    sed -n "s/^set(${1^^}_DESCRIPTION \"\\([^\"]*\\)\")\$/\\1/p" "$project_dir/CMakeLists.txt" | head -n 1
}
# The programs that every zip holds in bin/.
# shellcheck disable=SC2034 # for the scripts that source this
programs=(acctlist clublist)

# changelog_has VERSION: CHANGELOG.md has a section for that version.
changelog_has() { grep -qxF -e "## $1" "$project_dir/CHANGELOG.md" 2>/dev/null; }

# The release presets and each one's PE machine type: release/presets.
release_presets() { sed -n 's/^\([a-z0-9_-]*\)[[:space:]]\{1,\}[0-9a-f]\{4\}$/\1/p' "$release_dir/presets"; }
preset_machine() { awk -v preset="$1" '$1 == preset && NF == 2 { print $2; found = 1 } END { exit !found }' "$release_dir/presets"; }
is_release_preset() { preset_machine "$1" >/dev/null; }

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
        -c core.fsmonitor=false -c advice.detachedHead=false -c protocol.allow=never \
        -c protocol.file.allow=always "$@"
}

# commit_room SOURCE COMMIT DEST: a new repository that holds COMMIT and
# nothing else of SOURCE (no other ref, stash or object, no history), with
# COMMIT checked out as committed.
commit_room() {
    local source
    source=$(cd "$1" && plain_git rev-parse --absolute-git-dir) || return
    plain_git init -q -- "$3" &&
        plain_git -C "$3" fetch -q --depth=1 --no-tags "file://$source" "$2" &&
        plain_git -C "$3" checkout -q --detach "$2" &&
        rm -f -- "$3/.git/FETCH_HEAD"
}

# The only environment the commit's code sees, with the room's HOME beside
# it. Nothing of the caller's passes: no compiler, linker, CMake, zip or git
# variable, no key, no agent.
clean_environment=(PATH=/usr/local/bin:/usr/bin:/bin LC_ALL=C TZ=UTC0 GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null)

# release_sums DIR: the SHA256SUMS of a release whose files are in DIR: the
# zips, then the programs' signatures, each in C order.
release_sums() { (cd "$1" && export LC_ALL=C && shopt -s nullglob && sha256sum -- *.zip *.p7); }

# The builds' parallelism: the machine's.
build_jobs() { nproc 2>/dev/null || echo 1; }

# commit_time DIR COMMIT: the committer time of COMMIT, a release's time
# stamp.
commit_time() { plain_git -C "$1" log -1 --format=%ct "$2"; }

# Where wine/wine32-unpacked.sh puts the unpacked 32-bit Wine
# (wine/README.md); the sandbox shows it to the tests, read-only.
wine32_root() { echo "${XDG_CACHE_HOME:-$HOME/.cache}/account-listers/wine32-unpacked"; }

# require_tools PREFIX TOOL...: every tool is installed, or says which is not.
require_tools() {
    local prefix=$1 tool
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$prefix: $tool is not installed (check.sh names the Debian packages)" >&2; return 1; }
    done
}

# take_from_room ROOM PATH OUT MAX: copies ROOM/PATH to OUT when it is a
# regular file of at most MAX bytes, reached through no link: what the
# commit's code left is a stranger's. Says why not on standard error.
take_from_room() {
    local room=$1 path=$2 out=$3 max=$4 real
    { real=$(realpath -e -- "$room/$path" 2>/dev/null) && [ "$real" = "$room/$path" ]; } ||
        { echo "$path is missing, or reached through a link" >&2; return 1; }
    [ "$(stat -c %F -- "$real")" = "regular file" ] || { echo "$path is not a regular file" >&2; return 1; }
    [ "$(stat -c %s -- "$real")" -le "$max" ] || { echo "$path is larger than $max bytes" >&2; return 1; }
    timeout 60 head -c "$max" -- "$real" >"$out"
}

# The sandbox: every step of the commit's code (configure, build, tests,
# packaging) and every reading of a download runs in it. release/README.md
# tells what it holds; its bounds are these, each step's own:
sandbox_memfs_size=$((2 << 30))  # /tmp and /dev/shm, in-memory, each
sandbox_memory=$((4 << 30))      # memory of all its processes together (a cgroup)
sandbox_processes=4096           # its processes together (a cgroup)
sandbox_file_blocks=$((2 << 20)) # the largest file it may write, in KiB (ulimit -f)
sandbox=yes
sandbox_etc=(alternatives ld.so.cache ld.so.conf ld.so.conf.d dpkg passwd group nsswitch.conf ssl/openssl.cnf ssl/certs)
sandbox_inputs=()
sandbox_cgroups=() sandbox_cgroups_made=no sandbox_pid=""
sandbox_unbounded="memory, processes"
# The syscall policy: the containers' default profile (Debian's
# golang-github-containers-common), compiled by syscall-filter.py.
sandbox_profile=/usr/share/containers/seccomp.json
sandbox_filter=""
# As root, the uid and gid that a step runs as on the host: one of a range
# that no account or file has, this run's own (release/README.md).
sandbox_owner=""

# start_sandbox SCRATCH: what every step shares, made once before the
# first: the syscall filter (in SCRATCH), the owner, the cgroups. Says why
# it cannot on standard error.
start_sandbox() {
    [ $sandbox = yes ] || return 0
    [ -f "$sandbox_profile" ] ||
        { echo "the containers' syscall profile $sandbox_profile is missing (Debian's golang-github-containers-common)" >&2; return 1; }
    env -i "${clean_environment[@]}" python3 "$release_dir/syscall-filter.py" "$sandbox_profile" "$1/syscalls.bpf" ||
        { echo "the syscall filter could not be compiled (Debian's python3-seccomp)" >&2; return 1; }
    sandbox_filter=$1/syscalls.bpf
    [ "$(id -u)" != 0 ] || sandbox_owner=$((0x60000000 + $$))
    [ $sandbox_cgroups_made = yes ] || make_sandbox_cgroups
}

# cgroup_mount CONTROLLER: where that controller's cgroup v1 hierarchy is
# mounted; with "", the cgroup v2 hierarchy.
cgroup_mount() {
    awk -v want="$1" '{ for (i = 7; $i != "-"; i++); type = $(i + 1); options = "," $(i + 3) ","
        if ((want == "" && type == "cgroup2") || (want != "" && type == "cgroup" && index(options, "," want ","))) {
            print $5; exit } }' /proc/self/mountinfo
}

# Makes the sandbox's cgroups once, inside the caller's own (never beside
# it), where the caller may: memory and processes are bounded there, for
# every process of a step together. A limit on address space would not do:
# Wine and qemu reserve far more than they use. Sets sandbox_unbounded to
# what no cgroup bounds here.
make_sandbox_cgroups() {
    local controllers path mount dir limits=() memory=no processes=no
    sandbox_cgroups_made=yes
    while IFS=: read -r _ controllers path; do
        case ,$controllers, in
        ,,) mount=$(cgroup_mount "")
            [ -n "$mount" ] || continue
            controllers=$(tr ' ' ',' <"$mount$path/cgroup.subtree_control" 2>/dev/null) || continue
            [ $memory = no ] || controllers=${controllers/memory/}
            [ $processes = no ] || controllers=${controllers/pids/} ;;
        *,memory,* | *,pids,*) mount=$(cgroup_mount "${controllers%%,*}")
            [ -n "$mount" ] || continue ;;
        *) continue ;;
        esac
        limits=()
        case ,$controllers, in *,memory,*)
            if [ -e "$mount$path/memory.limit_in_bytes" ]; then limits+=("memory.limit_in_bytes=$sandbox_memory")
            else limits+=("memory.max=$sandbox_memory" "memory.swap.max=0"); fi ;;
        esac
        case ,$controllers, in *,pids,*) limits+=("pids.max=$sandbox_processes") ;; esac
        [ ${#limits[@]} -gt 0 ] || continue
        dir=$mount$path/account-listers-sandbox-$$
        mkdir "$dir" 2>/dev/null || continue
        sandbox_cgroups+=("$dir")
        for limit in "${limits[@]}"; do
            if echo "${limit#*=}" 2>/dev/null >"$dir/${limit%%=*}"; then
                case $limit in memory.*) memory=yes ;; pids.*) processes=yes ;; esac
            fi
        done
    done </proc/self/cgroup
    sandbox_unbounded=""
    [ $memory = yes ] || sandbox_unbounded="memory"
    [ $processes = yes ] || sandbox_unbounded+="${sandbox_unbounded:+, }processes"
}

# stop_sandbox: ends the step that runs, if any, and removes the cgroups;
# for the callers' traps.
stop_sandbox() {
    if [ -n "$sandbox_pid" ]; then
        kill -TERM "$sandbox_pid" 2>/dev/null || true
        wait "$sandbox_pid" 2>/dev/null || true
        sandbox_pid=""
    fi
    # A step's last processes may still be dying: what is left in its
    # cgroups is the step's alone, so it is killed, and each cgroup goes
    # once empty (five seconds at most).
    local dir pid
    for dir in "${sandbox_cgroups[@]}"; do
        for _ in $(seq 50); do
            { [ -d "$dir" ] && ! rmdir "$dir" 2>/dev/null; } || break
            while read -r pid; do kill -KILL "$pid" 2>/dev/null; done 2>/dev/null <"$dir/cgroup.procs"
            sleep 0.1
        done
    done
    sandbox_cgroups=()
}

# What starts a step: joins the cgroups named before "--", closes every
# descriptor but 0-2, opens the syscall filter (if any) as 3, sets the
# file-size limit, and becomes the command.
# shellcheck disable=SC2016 # for the inner shell
sandbox_launcher='for fd in /proc/$$/fd/*; do fd=${fd##*/}; [ "$fd" -le 2 ] || eval "exec $fd>&-"; done
filter=$1
shift
[ -z "$filter" ] || exec 3<"$filter" || exit 125
while [ "$1" != -- ]; do echo $$ >"$1/cgroup.procs" || exit 125; shift; done
ulimit -f "$2" || exit 125
shift 2
exec "$@"'

# As root, between the launcher and bwrap, in a mount namespace of its own:
# binds each path it is given (the room first) under STAGE/0, STAGE/1, ...
# from a descriptor that root opened, so that the owner, who may pass no
# folder on the way (/root), reaches them; then becomes the owner. STAGE is
# /dev/shm, which neither bwrap nor the step needs of the host, else /tmp.
sandbox_stage=/dev/shm
[ -d "$sandbox_stage" ] || sandbox_stage=/tmp
# shellcheck disable=SC2016 # for the inner shell
sandbox_stager='owner=$1 stage=$2 count=$3
shift 3
fds=()
for ((i = 0; i < count; i++)); do exec {fd}<"$1" || exit 125; fds+=("$fd"); shift; done
mount -t tmpfs -o mode=0755,size=64k account-listers-binds "$stage" || exit 125
for i in "${!fds[@]}"; do
    mkdir "$stage/$i" && mount -c --bind "/proc/self/fd/${fds[i]}" "$stage/$i" || exit 125
    eval "exec ${fds[i]}<&-"
done
exec setpriv --reuid "$owner" --regid "$owner" --clear-groups --inh-caps=-all "$@"'

# sandboxed SECONDS DIR COMMAND...: COMMAND with DIR writable and nothing
# else, the paths in sandbox_inputs bound read-only beside it, no network,
# no other process in sight, the system read-only with only the parts of
# /etc that a build reads, the syscall filter. It runs as a user other than
# 0 in a user namespace of its own that may make no other, with every
# capability dropped; as root, that user is sandbox_owner on the host, who
# owns DIR and nothing else. Every process of it, bwrap too, has the clean
# environment, no terminal: standard input /dev/null, standard output and
# error pipes whose lines come out with non-printing bytes made visible
# (cat -v). It ends after SECONDS, when its caller ends, and when
# stop_sandbox ends it; DIR then holds no set-id file or folder. With
# sandbox=no, COMMAND runs in DIR with the same environment and bounds.
sandboxed() {
    local seconds=$1 dir=$2 path index status=0 out err out_pid err_pid
    shift 2
    [ $sandbox = no ] || [ -n "$sandbox_filter" ] || { echo "sandboxed before start_sandbox" >&2; return 125; }
    [ $sandbox_cgroups_made = yes ] || make_sandbox_cgroups
    local run=(env -i "${clean_environment[@]}" setpriv --pdeathsig KILL timeout -k 10 "$seconds")
    if [ $sandbox = yes ]; then
        local binds=()
        for path in /usr /bin /sbin /lib /lib32 /lib64 /var/lib/dpkg "${sandbox_etc[@]/#//etc/}"; do
            [ ! -e "$path" ] || binds+=(--ro-bind "$path" "$path")
        done
        binds+=(--proc /proc --dev /dev --size "$sandbox_memfs_size" --tmpfs /dev/shm --remount-ro /dev
            --size "$sandbox_memfs_size" --tmpfs /tmp)
        chmod 0700 -- "$dir"
        if [ -n "$sandbox_owner" ]; then
            timeout 600 chown -R -- "$sandbox_owner:$sandbox_owner" "$dir"
            for index in "${!sandbox_inputs[@]}"; do
                binds+=(--ro-bind "$sandbox_stage/$((index + 1))" "${sandbox_inputs[index]}")
            done
            binds+=(--bind "$sandbox_stage/0" "$dir")
            run+=(unshare --mount --propagation private bash -c "$sandbox_stager" stage "$sandbox_owner" "$sandbox_stage"
                $((${#sandbox_inputs[@]} + 1)) "$dir" "${sandbox_inputs[@]}")
        else
            for path in "${sandbox_inputs[@]}"; do binds+=(--ro-bind "$path" "$path"); done
            binds+=(--bind "$dir" "$dir")
        fi
        run+=("$(command -v bwrap)" --unshare-all --unshare-user --disable-userns --uid 1000 --gid 1000 --cap-drop ALL
            --die-with-parent --new-session "${binds[@]}" --remount-ro / --chdir "$dir" --seccomp 3)
    else
        run+=(env -C "$dir")
    fi
    exec {out}> >(cat -v)
    out_pid=$!
    exec {err}> >(cat -v >&2)
    err_pid=$!
    bash -c "$sandbox_launcher" sandbox "$sandbox_filter" "${sandbox_cgroups[@]}" -- "$sandbox_file_blocks" \
        "${run[@]}" env -i "${clean_environment[@]}" HOME="$dir/home" "$@" </dev/null 1>&"$out" 2>&"$err" &
    sandbox_pid=$!
    exec {out}>&- {err}>&-
    wait "$sandbox_pid" || status=$?
    sandbox_pid=""
    wait "$out_pid" "$err_pid" || true
    timeout 600 find "$dir" -xdev -perm /6000 ! -type l -exec chmod ug-s -- {} + 2>/dev/null || true
    return $status
}

# remove_room DIR: removes a folder that steps wrote, folders they made
# read-only included.
remove_room() {
    [ -e "$1" ] || return 0
    chmod -R u+rwX -- "$1" 2>/dev/null || true
    rm -rf -- "$1"
}

# sandbox_bounds: the bounds that hold here, for a summary.
sandbox_bounds() {
    [ $sandbox_cgroups_made = yes ] || make_sandbox_cgroups
    local text="files $((sandbox_file_blocks >> 20)) GiB"
    [ $sandbox = no ] || text="/tmp and /dev/shm $((sandbox_memfs_size >> 30)) GiB each, $text, no user namespaces, the containers' syscall profile without keyrings, no terminal${sandbox_owner:+, as uid $sandbox_owner, which owns nothing}"
    [[ $sandbox_unbounded == *memory* ]] || text+=", memory $((sandbox_memory >> 30)) GiB"
    [[ $sandbox_unbounded == *processes* ]] || text+=", $sandbox_processes processes"
    [ -z "$sandbox_unbounded" ] ||
        text+="; no limit on $sandbox_unbounded: no cgroup could be made inside this one (as root it can)"
    echo "$text"
}
