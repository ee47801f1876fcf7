#!/usr/bin/env bash
# scripts/install-service.sh into a scratch home: the programs and what they find beside
# themselves installed, Orvanta's first "Config.a" and "Logs" made, the user units
# accepted by systemd-analyze and the autostart entry by desktop-file-validate. Then
# start-program.sh as the Orvanta unit runs it: the stop reaches the program while its
# virtual display still exists, and the program's exit status is the unit's.
set -euo pipefail
source_dir=$1
binary_dir=$2
here=$(dirname "$0")
# shellcheck disable=SC1091
. "$here/check.sh"
for tool in systemd-analyze xvfb-run; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh --tests)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
export ORVANTA_HOME="$work/data/orvanta" SONVIRA_HOME="$work/data/sonvira"
export PROGRAM_BUILD_BIN="$binary_dir/bin" ORVANTA_ADMIN_PASSWORD=Service-Pw1
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
prefix="$work/lib/orvanta"
"$source_dir/scripts/install-service.sh" --no-build --no-enable --prefix "$prefix" --virtual-sound \
  sonvira orvanta-server orvanta-console >"$work/install.out" 2>&1 || { cat "$work/install.out"; exit 1; }

check "programs installed" "yes" "$(cd "$prefix" && [ -x orvanta ] && [ -x orvanta-create-config ] && [ -x sonvira ] \
  && [ -x start-program.sh ] && [ -f sound-server.sh ] && echo yes)"
check "the sounds and language files beside them" "yes" \
  "$([ -f "$prefix/Music/Earthquake warning.wav" ] && [ -f "$prefix/Music/Password-0.wav" ] && [ -f "$prefix/lang/Englist.ini" ] && echo yes)"
check "Orvanta's folder has Config.a and Logs" "admin|yes" \
  "$(sqlite3 "$ORVANTA_HOME/Config.a" 'SELECT UserID FROM SysUserInfo')|$([ -d "$ORVANTA_HOME/Logs" ] && echo yes)"
check "Sonvira's folder" "yes" "$([ -d "$SONVIRA_HOME" ] && echo yes)"

units="$XDG_CONFIG_HOME/systemd/user"
check "the units start the installed programs" \
  "ExecStart=$prefix/sonvira --headless|ExecStart=$prefix/start-program.sh --virtual-display --virtual-sound $prefix/orvanta" \
  "$(grep ^ExecStart= "$units/sonvira.service")|$(grep ^ExecStart= "$units/orvanta.service")"
check "the units name the program folders" "Environment=SONVIRA_HOME=$SONVIRA_HOME|Environment=ORVANTA_HOME=$ORVANTA_HOME" \
  "$(grep ^Environment=SONVIRA_HOME= "$units/sonvira.service")|$(grep ^Environment=ORVANTA_HOME= "$units/orvanta.service")"
# Nobody answers a box under the unit: a start that cannot run must end, not wait.
check "the Orvanta unit runs unattended" "Environment=ORVANTA_UNATTENDED=1" \
  "$(grep ^Environment=ORVANTA_UNATTENDED= "$units/orvanta.service")"
verify() { systemd-analyze --user verify "$@" 2>&1; }
check "systemd-analyze verify: no complaint" "" "$(verify "$units/sonvira.service" "$units/orvanta.service")"
# The check sees a fault: a setting systemd does not take is a complaint, not a failure.
sed 's/^Restart=on-failure/Restart=on-failures/' "$units/sonvira.service" >"$work/broken.service"
check "systemd-analyze verify: a broken unit is seen" 1 "$(verify "$work/broken.service" | grep -c 'on-failures')"
if command -v desktop-file-validate >/dev/null; then
  check "autostart entry valid" "" "$(desktop-file-validate "$XDG_CONFIG_HOME/autostart/orvanta.desktop" 2>&1)"
fi
check "autostart entry runs the installed Orvanta" "Exec=env ORVANTA_HOME=$ORVANTA_HOME $prefix/orvanta" \
  "$(grep ^Exec= "$XDG_CONFIG_HOME/autostart/orvanta.desktop")"

# The stop as the unit makes it (KillMode=mixed: SIGTERM to start-program.sh alone).
cat >"$work/program.sh" <<'PROGRAM'
#!/usr/bin/env bash
stopped() {
  if [ -S "/tmp/.X11-unix/X${DISPLAY#:}" ]; then echo "display alive" >"$1.stop"; else echo "no display" >"$1.stop"; fi
  exit 0
}
trap 'stopped "$1"' TERM
echo "$DISPLAY" >"$1.ready"
while :; do sleep 0.1; done
PROGRAM
chmod +x "$work/program.sh"
"$prefix/start-program.sh" --virtual-display "$work/program.sh" "$work/p" &
wrapper=$!
for _ in $(seq 1 100); do [ -s "$work/p.ready" ] && break; sleep 0.1; done
display=$(cat "$work/p.ready" 2>/dev/null || true)
kill -TERM "$wrapper"
status=0
wait "$wrapper" || status=$?
check "stop: the program got it with its display alive, status 0" "display alive|0" \
  "$(cat "$work/p.stop" 2>/dev/null)|$status"
check "stop: the display went after the program" "gone" \
  "$([ -n "$display" ] && [ ! -e "/tmp/.X11-unix/X${display#:}" ] && echo gone)"
status=0
"$prefix/start-program.sh" --virtual-display /bin/sh -c 'exit 3' || status=$?
check "a program that cannot run: its status is the unit's" 3 "$status"
checks_end
