#!/usr/bin/env bash
# Test jump hosts: two OpenSSH sshd on 127.0.0.1, one that forwards TCP and one that refuses to,
# with a dedicated system user that logs in by password or by key.
#   sshd.sh start RUNDIR   start both, wait until they answer, write RUNDIR/sshd.env
#   sshd.sh stop RUNDIR    stop both and every per-connection child they left
set -euo pipefail

USER_NAME=morvik-sshtest
PASSWORD_FILE=/var/lib/morvik-sshtest/password
SSHD=/usr/sbin/sshd

random_text() { head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24; }

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The first line a server sends on PORT, or nothing.
banner() { (exec 3<>"/dev/tcp/127.0.0.1/$1" && read -r -t 2 line <&3 && echo "$line") 2>/dev/null || true; }

# start_one DIR NAME FORWARDING -> prints the port once sshd answers with its banner
start_one() {
  local dir=$1 name=$2 forwarding=$3 port attempt
  ssh-keygen -q -t ed25519 -N '' -C "$name host key" -f "$dir/${name}_host_ed25519"
  for attempt in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" && continue
    cat >"$dir/$name.conf" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $dir/${name}_host_ed25519
PidFile $dir/$name.pid
UsePAM no
PasswordAuthentication yes
PermitEmptyPasswords no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $(cat "$dir/keys_dir")/authorized_keys
StrictModes no
AllowUsers $USER_NAME
PermitRootLogin no
AllowTcpForwarding $forwarding
AllowAgentForwarding no
X11Forwarding no
PermitTTY no
UseDNS no
MaxStartups 200
MaxAuthTries 6
LogLevel DEBUG1
EOF
    "$SSHD" -t -f "$dir/$name.conf"
    "$SSHD" -D -e -f "$dir/$name.conf" >>"$dir/$name.log" 2>&1 &
    echo $! >"$dir/$name.listener.pid"
    local i line
    for i in $(seq 1 100); do
      if ! kill -0 "$(cat "$dir/$name.listener.pid")" 2>/dev/null; then break; fi
      line=$(banner "$port")
      if [[ $line == SSH-2.0* ]]; then
        echo "$port"
        return 0
      fi
      sleep 0.05
    done
    stop_tree "$(cat "$dir/$name.listener.pid")"
  done
  echo "sshd $name did not start; see $dir/$name.log" >&2
  return 1
}

# Every descendant of a process, deepest first. Per-connection children call setsid(), so they
# are found by parentage rather than by process group.
descendants() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null || true); do
    descendants "$child"
    echo "$child"
  done
}

stop_tree() {
  local pid=$1 p
  [ -n "$pid" ] || return 0
  kill -0 "$pid" 2>/dev/null || return 0
  local pids
  pids="$(descendants "$pid") $pid"
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  for _ in $(seq 1 50); do
    local alive=0
    for p in $pids; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && return 0
    sleep 0.05
  done
  for p in $pids; do kill -9 "$p" 2>/dev/null || true; done
}

cmd_start() {
  local run=$1 dir
  dir=$(cd "$run" && pwd)/sshd
  rm -rf "$dir"
  mkdir -p "$dir" /run/sshd
  chmod 755 "$dir"

  local created=0
  if ! id -u "$USER_NAME" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$USER_NAME"
    created=1
  fi
  # The user is the machine's, so its password is too: kept in a root-only file and reused, so that
  # a second start (a benchmark beside a test run) leaves the first one's password valid.
  local password passphrase
  passphrase=$(random_text)
  if [ $created = 0 ] && [ -s "$PASSWORD_FILE" ]; then
    password=$(cat "$PASSWORD_FILE")
  else
    password=$(random_text)
    mkdir -p "$(dirname "$PASSWORD_FILE")"
    chmod 700 "$(dirname "$PASSWORD_FILE")"
    (umask 077 && echo "$password" >"$PASSWORD_FILE")
    # A cheap hash: the tests log in hundreds of times, and yescrypt costs a quarter second each.
    echo "$USER_NAME:$password" | chpasswd -c SHA512 -s 5000
  fi

  ssh-keygen -q -t ed25519 -N '' -C morvik-test-plain -f "$dir/id_plain"
  ssh-keygen -q -t ed25519 -N "$passphrase" -C morvik-test-encrypted -f "$dir/id_encrypted"
  # A key the server does not know, for the refused key login.
  ssh-keygen -q -t ed25519 -N '' -C morvik-test-unknown -f "$dir/id_unknown"
  # sshd reads the authorized keys as the test user, who may not be able to enter RUNDIR: they
  # live in a folder of their own that anyone may read.
  local keys_dir
  keys_dir=$(mktemp -d /tmp/morvik-sshd-keys.XXXXXX)
  chmod 755 "$keys_dir"
  echo "$keys_dir" >"$dir/keys_dir"
  cat "$dir/id_plain.pub" "$dir/id_encrypted.pub" >"$keys_dir/authorized_keys"
  chmod 644 "$keys_dir/authorized_keys"
  chmod 600 "$dir"/id_plain "$dir"/id_encrypted "$dir"/id_unknown

  local port nofwd_port
  port=$(start_one "$dir" main yes)
  nofwd_port=$(start_one "$dir" nofwd no)

  umask 077
  cat >"$run/sshd.env" <<EOF
export MORVIK_TEST_SSH_HOST=127.0.0.1
export MORVIK_TEST_SSH_PORT=$port
export MORVIK_TEST_SSH_NOFWD_PORT=$nofwd_port
export MORVIK_TEST_SSH_USER=$USER_NAME
export MORVIK_TEST_SSH_PASSWORD=$password
export MORVIK_TEST_SSH_KEY=$dir/id_plain
export MORVIK_TEST_SSH_KEY_ENCRYPTED=$dir/id_encrypted
export MORVIK_TEST_SSH_KEY_PASSPHRASE=$passphrase
export MORVIK_TEST_SSH_KEY_UNKNOWN=$dir/id_unknown
export MORVIK_TEST_SSH_LOG=$dir/main.log
export MORVIK_TEST_SSH_HOST_KEY=$dir/main_host_ed25519.pub
export MORVIK_TEST_SSH_NOFWD_HOST_KEY=$dir/nofwd_host_ed25519.pub
EOF
  echo "sshd on 127.0.0.1:$port (forwarding) and 127.0.0.1:$nofwd_port (no forwarding)"
}

cmd_stop() {
  local dir=$1/sshd name
  [ -d "$dir" ] || return 0
  for name in main nofwd; do
    [ -f "$dir/$name.listener.pid" ] && stop_tree "$(cat "$dir/$name.listener.pid")"
    rm -f "$dir/$name.listener.pid"
  done
  if [ -f "$dir/keys_dir" ]; then
    case $(cat "$dir/keys_dir") in /tmp/morvik-sshd-keys.*) rm -rf "$(cat "$dir/keys_dir")" ;; esac
    rm -f "$dir/keys_dir"
  fi
  return 0
}

case "${1:-}" in
  start) cmd_start "${2:?RUNDIR}" ;;
  stop) cmd_stop "${2:?RUNDIR}" ;;
  *) echo "usage: $0 start|stop RUNDIR" >&2; exit 2 ;;
esac
