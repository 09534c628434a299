#!/usr/bin/env bash
# update_e2e.sh [SCRATCH_DIR]
# Self-update on Linux, the whole chain with real programs: the install
# folder of this tree is built as 98.1.0 (installed and running) and 98.2.0
# (published), the reference server publishes 98.2.0 signed and pushes
# "update" to the device, and the tray agent, running from the install folder
# under Xvfb with trayer as the tray host, downloads, verifies, stages and
# installs it; the update script relaunches the window and the agent from the
# folder. Then a broken 98.3.0 is published and pushed: its copy into place
# fails (the install folder's file system has no room for it), and the script
# must roll back to 98.2.0 and start the application again.
#
# The install folder lives on a small tmpfs in a mount namespace of this
# script's own (so it needs root, or unshare's rights): that is what makes
# the third build's copy fail. HOME is a scratch folder for every process.
# Exit status 0 only when every check holds; each failed one prints "FAIL: ...".
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(realpath -m "${1:-$src/build/update-e2e}")
# The build folder sits two levels below the tree, as the presets' do, so
# the compiler cache finds what the other builds compiled.
build=$(realpath -m "${UPDATE_E2E_BUILD:-$src/build/update-e2e-build}")
jobs=${JOBS:-2}
wait_secs=${UPDATE_E2E_WAIT:-180}
ver_a=98.1.0
ver_b=98.2.0
ver_c=98.3.0

if [ -z "${LUMVALE_UPDATE_E2E_NS:-}" ]; then
    # A private mount namespace: the tmpfs below is seen by this script and
    # what it starts, and goes away with them.
    unshare --mount --propagation private true 2>/dev/null ||
        { echo "FAIL: could not enter a mount namespace of its own (unshare needs root)"; exit 1; }
    LUMVALE_UPDATE_E2E_NS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

for tool in Xvfb trayer xwininfo tar cmake ninja unshare; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (make deps installs it)"; exit 1; }
done

say() { printf '== %s\n' "$*"; }
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
fatal() {
    echo "FAIL: $*"
    exit 1
}

# --- 1. the builds -----------------------------------------------------------
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
arch=$(uname -m)
pkgs="$scratch/packages"
rm -rf "$scratch"
mkdir -p "$pkgs"

# The shipped executable is the frozen one: only it checks for updates.
build_version() {
    say "building the install folder of $1 (release, frozen)"
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMVALE_FROZEN=ON \
        -DLUMVALE_VERSION_OVERRIDE="$1" >/dev/null
    cmake --build "$build" -j "$jobs" --target Lumenvale lumvale_client lumvale-install-folder lumvale-devserver lumvale-logdecode \
        >"$scratch/build-$1.log" 2>&1 || { tail -n 30 "$scratch/build-$1.log"; fatal "the build of $1 failed"; }
    cp "$build/packages/Lumenvale-$1-linux-$arch.tar.gz" "$pkgs/" || fatal "no install folder tarball for $1"
}
build_version "$ver_a"
build_version "$ver_b"
server_bin="$build/server/lumvale-devserver"
# The shipped build writes its log encrypted; this build's decoder reads it.
logdecode="$build/diag/lumvale-logdecode"

# The broken build: 98.2.0's folder with a heap of empty files, more than the
# install folder's file system has room for beside the build it replaces.
say "making the broken build $ver_c"
mkdir -p "$scratch/repack"
tar xzf "$pkgs/Lumenvale-$ver_b-linux-$arch.tar.gz" -C "$scratch/repack"
echo "$ver_c" >"$scratch/repack/Lumenvale/.lumvale-install"
mkdir "$scratch/repack/Lumenvale/padding"
for i in $(seq 1 64); do : >"$scratch/repack/Lumenvale/padding/p$i"; done
tar czf "$pkgs/Lumenvale-$ver_c-linux-$arch.tar.gz" -C "$scratch/repack" Lumenvale
rm -rf "$scratch/repack"

# --- 2. install A, the server, the account and the folder --------------------
home="$scratch/home"
tmp="$scratch/tmp"
opt="$scratch/opt"
install="$opt/Lumenvale"
exe="$install/Lumenvale"
mkdir -p "$home" "$tmp" "$opt" "$scratch/server"
# Room for two builds side by side (the running one moved aside and its
# successor), not for the broken one beside 98.2.0.
mount -t tmpfs -o size=512m,nr_inodes=40 lumvale-e2e "$opt" || fatal "could not mount a tmpfs on $opt"
tar xzf "$pkgs/Lumenvale-$ver_a-linux-$arch.tar.gz" -C "$opt"
say "installed: $("$exe" --version) in $install"

server_pid=
xvfb_pid=
trayer_pid=
# The processes of the install folder: the agent started here and those the
# update script relaunched on this run's behalf.
install_pids() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/exe" 2>/dev/null)" = "$exe" ] && echo "${p#/proc/}"
    done
    return 0
}
cleanup() {
    local pids
    pids=$(install_pids)
    # shellcheck disable=SC2086
    [ -z "$pids" ] || kill $pids 2>/dev/null || true
    for pid in $trayer_pid $xvfb_pid $server_pid; do kill "$pid" 2>/dev/null || true; done
    sleep 1
    pids=$(install_pids)
    # shellcheck disable=SC2086
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
    wait 2>/dev/null || true
    umount "$opt" 2>/dev/null || true
}
trap cleanup EXIT

say "starting the reference server"
"$server_bin" serve --data "$scratch/server" --host 127.0.0.1 --port 0 >"$scratch/server.out" 2>"$scratch/server.log" &
server_pid=$!
for _ in $(seq 1 500); do
    grep -q '^listening on ' "$scratch/server.out" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || fatal "the server ended: $(cat "$scratch/server.log")"
    sleep 0.02
done
addr=$(sed -n 's/^listening on //p' "$scratch/server.out")
[ -n "$addr" ] || fatal "the server did not listen"
url="http://$addr"
admin() { "$server_bin" "$1" --data "$scratch/server" "${@:2}"; }
user=$(admin create-user --email e2e@example.test --password e2e-password --grant '*=rw' \
    --link-machine update-e2e --link-name update-e2e)
json_field() { sed -n 's/.*"'"$1"'": *"\{0,1\}\([^",}]*\).*/\1/p' <<<"$2" | head -n 1; }
token=$(json_field token "$user")
device=$(json_field device_id "$user")
if [ -z "$token" ] || [ -z "$device" ]; then fatal "create-user gave no device: $user"; fi
pubkey=$(admin release-key)
echo "server $url, device $device, release key $pubkey"

# Every process sees only these variables: the scratch home, the display,
# the release key.
run_env=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" TMPDIR="$tmp" LANG=C.UTF-8
    QT_QPA_PLATFORM=xcb LUMVALE_UPDATE_PUBKEY="$pubkey")
root="$home/Lumenvale"
"${run_env[@]}" "$install/lumvale_client" init --server "$url" --token "$token" --root "$root" >/dev/null ||
    fatal "lumvale_client init failed"
case $root in *[\"\\]*) fatal "the scratch path $root cannot be written into JSON as it is" ;; esac
# A pass every minute, the shortest period the agent allows: it relays the
# operator's push after a pass.
printf '{"root": "%s", "interval": 60}\n' "$root" >"$home/.lumvale-app.json"

# --- 3. the tray agent of A under Xvfb, trayer hosting the tray --------------
say "starting Xvfb and trayer"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 500); do
    [ -s "$scratch/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fatal "Xvfb ended: $(cat "$scratch/xvfb.log")"
    sleep 0.02
done
display=":$(tr -dc 0-9 <"$scratch/display")"
[ "$display" != ":" ] || fatal "Xvfb gave no display"
run_env+=(DISPLAY="$display")
start_trayer() {
    "${run_env[@]}" trayer --edge bottom --align left --widthtype pixel --width 200 --heighttype pixel --height 32 \
        >"$scratch/trayer.out" 2>&1 &
    trayer_pid=$!
}
start_trayer
panel=
for _ in $(seq 1 100); do
    # A host that came before the server accepted it and gave up starts anew.
    kill -0 "$trayer_pid" 2>/dev/null || start_trayer
    if "${run_env[@]}" xwininfo -root -tree 2>/dev/null | grep -q '("panel" "trayer")'; then
        panel=yes
        break
    fi
    sleep 0.1
done
[ -n "$panel" ] || fatal "trayer did not show its panel on $display"

say "starting the installed agent: Lumenvale --tray"
"${run_env[@]}" "$exe" --tray >"$scratch/tray-a.out" 2>&1 &

log_dir="$home/.local/state/lumenvale/logs"
updater_log="$log_dir/updater.log"
# The agent of the install folder: a process whose executable is the
# folder's Lumenvale and whose command line asks for the tray.
tray_pid() {
    local p
    for p in $(install_pids); do
        tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q -- '--tray' && { echo "$p"; return 0; }
    done
    return 0
}
installed_version() { "$exe" --version 2>/dev/null || true; }
# The application's own logs (window, agent), each start's rotated file
# too, oldest first, decoded: sealed to the server's key once the program
# has heard of it. The updater log is plain text.
app_log() {
    local f
    find "$log_dir" -maxdepth 1 -name 'lumvale-*.log*' -printf '%T@ %p\n' 2>/dev/null | sort -n | cut -d' ' -f2- |
        while IFS= read -r f; do
            "$logdecode" --key "$scratch/server/diag-key.pem" "$f" 2>/dev/null || "$logdecode" "$f" 2>/dev/null || true
        done
    return 0
}
# Waits until the folder runs VERSION, an agent runs from it and the updater
# log holds LINE; false after wait_secs.
wait_for_install() {
    local version=$1 line=$2 deadline=$((SECONDS + wait_secs))
    while [ "$SECONDS" -lt "$deadline" ]; do
        if [ "$(installed_version)" = "Lumenvale $version" ] && [ -n "$(tray_pid)" ] &&
            grep -qxF -- "$line" "$updater_log" 2>/dev/null; then
            return 0
        fi
        sleep 1
    done
    return 1
}
for _ in $(seq 1 100); do
    [ -n "$(tray_pid)" ] && break
    sleep 0.1
done
[ -n "$(tray_pid)" ] || fatal "the agent did not start: $(cat "$scratch/tray-a.out")"
echo "agent pid $(tray_pid) runs $(readlink "/proc/$(tray_pid)/exe")"

# Shows what a step saw: the folder's version, its agent, the updater log
# and the application's update lines.
report() {
    local pid
    pid=$(tray_pid)
    echo "installed: $(installed_version)"
    echo "marker: $(cat "$install/.lumvale-install" 2>/dev/null)"
    if [ -n "$pid" ]; then
        echo "agent: pid $pid, exe $(readlink "/proc/$pid/exe"), command $(tr '\0' ' ' <"/proc/$pid/cmdline")"
    else
        echo "agent: none"
    fi
    echo "updater.log (the tools' own lines counted, not shown):"
    if [ -f "$updater_log" ]; then
        grep -a '^\[updater\]' "$updater_log" | sed 's/^/  /' || true
        local tools
        tools=$(grep -avc '^\[updater\]' "$updater_log" || true)
        [ "$tools" = 0 ] || echo "  + $tools line(s) of the tools, the last: $(grep -av '^\[updater\]' "$updater_log" | tail -n 1)"
    else
        echo "  (none)"
    fi
    echo "server: the device's update_status is $(admin list-devices | sed -n 's/.*"update_status": *\("[^"]*"\|null\).*/\1/p' | head -n 1)"
    echo "application log, update lines:"
    app_log | grep -aE 'update(\(linux\))?:|push seen|starting  \(role' | sed 's/^/  /' || true
}

# --- 4. publish B signed, push, and wait for it --------------------------------
say "publishing $ver_b signed and pushing \"update\" to the device"
admin publish-release --platform linux --version "$ver_b" --file "$pkgs/Lumenvale-$ver_b-linux-$arch.tar.gz" >/dev/null
admin request-diag --device "$device" --request update >/dev/null
if wait_for_install "$ver_b" "[updater] applied OK; relaunching"; then
    say "$ver_b installed in ${SECONDS}s of the run"
else
    fail "$ver_b was not installed and relaunched within ${wait_secs}s"
fi
report
[ "$(installed_version)" = "Lumenvale $ver_b" ] || fail "the install folder does not run $ver_b"
[ "$(cat "$install/.lumvale-install" 2>/dev/null)" = "$ver_b" ] || fail "the install folder's marker is not $ver_b"
[ -n "$(tray_pid)" ] || fail "no agent runs from the install folder after the update"
grep -qE '^\[updater\] .* install=.* new=' "$updater_log" 2>/dev/null || fail "updater.log lacks the script's start line"
grep -qxF '[updater] applied OK; relaunching' "$updater_log" 2>/dev/null || fail "updater.log lacks \"[updater] applied OK; relaunching\""
app_log | grep -qaF "update(linux): v$ver_b downloaded and ready to install" || fail "the agent did not log staging $ver_b"
app_log | grep -qaF "update(linux): installing v$ver_b — relaunching" || fail "the agent did not log installing $ver_b"
[ ! -e "$install.lvbak" ] || fail "the backup $install.lvbak is still there"
[ ! -e "$home/.lumvale-update-stage" ] || fail "the stage folder is still there"
[ "$failures" -eq 0 ] || exit 1

# --- 5. publish the broken C, push, and check the roll-back ------------------
say "publishing the broken $ver_c and pushing \"update\" again"
admin publish-release --platform linux --version "$ver_c" --file "$pkgs/Lumenvale-$ver_c-linux-$arch.tar.gz" >/dev/null
admin request-diag --device "$device" --request update >/dev/null
if wait_for_install "$ver_b" "[updater] apply failed; rolling back"; then
    say "rolled back to $ver_b in ${SECONDS}s of the run"
else
    fail "no roll-back to $ver_b with a running agent within ${wait_secs}s"
fi
report
[ "$(installed_version)" = "Lumenvale $ver_b" ] || fail "the install folder does not run $ver_b after the roll-back"
[ "$(cat "$install/.lumvale-install" 2>/dev/null)" = "$ver_b" ] || fail "the install folder's marker is not $ver_b after the roll-back"
[ ! -e "$install/padding" ] || fail "the broken build's files are in the install folder"
[ -n "$(tray_pid)" ] || fail "no agent runs from the install folder after the roll-back"
grep -qxF '[updater] apply failed; rolling back' "$updater_log" 2>/dev/null || fail "updater.log lacks \"[updater] apply failed; rolling back\""
[ "$(grep -cxF '[updater] applied OK; relaunching' "$updater_log" 2>/dev/null)" = 1 ] || fail "updater.log says the broken build applied"
app_log | grep -qaF "update(linux): v$ver_c downloaded and ready to install" || fail "nothing logged staging $ver_c"
app_log | grep -qaF "update(linux): installing v$ver_c — relaunching" || fail "nothing logged installing $ver_c"
[ ! -e "$install.lvbak" ] || fail "the backup $install.lvbak is still there after the roll-back"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "self-update end to end: $ver_a -> $ver_b installed, broken $ver_c rolled back: all checks passed"
