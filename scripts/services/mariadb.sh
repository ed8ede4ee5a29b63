#!/usr/bin/env bash
# A throwaway MariaDB server for the tests: its own data directory under RUNDIR, loopback only,
# a free port, two test users (mysql_native_password and ed25519) and a test database.
#   mariadb.sh start RUNDIR   start, wait until ready, write RUNDIR/mariadb.env
#   mariadb.sh stop RUNDIR    stop it and remove its data
set -euo pipefail

cmd=${1:-}
rundir=${2:-}
[ -n "$cmd" ] && [ -n "$rundir" ] || { echo "usage: $0 start|stop RUNDIR" >&2; exit 2; }
mkdir -p "$rundir"
rundir=$(cd "$rundir" && pwd)
base=$rundir/mariadb
pidfile=$base/mariadbd.pid
sock=$base/mariadbd.sock

free_port() {
  python3 - <<'PY' 2>/dev/null || shuf -i 20000-59999 -n 1
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

# A fresh random password per run: these users only live as long as the throwaway server.
random_password() { head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20; }

start() {
  local mariadbd
  mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)
  stop_server
  rm -rf "$base"
  mkdir -p "$base"
  mariadb-install-db --no-defaults --user=root --datadir="$base/data" \
    --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve >"$base/install.log" 2>&1 \
    || { cat "$base/install.log" >&2; exit 1; }

  local port tries
  for tries in 1 2 3 4 5; do
    port=$(free_port)
    "$mariadbd" --no-defaults --user=root --datadir="$base/data" --socket="$sock" --port="$port" \
      --bind-address=127.0.0.1 --pid-file="$pidfile" --log-error="$base/error.log" --skip-name-resolve \
      --innodb-buffer-pool-size=64M --innodb-log-file-size=16M --innodb-flush-log-at-trx-commit=0 \
      --max-connections=500 >/dev/null 2>&1 &
    echo $! >"$base/launcher.pid"
    local i
    for i in $(seq 1 200); do
      if mariadb --no-defaults -S "$sock" -u root -e 'SELECT 1' >/dev/null 2>&1; then break 2; fi
      kill -0 "$(cat "$base/launcher.pid")" 2>/dev/null || break
      sleep 0.05
    done
    # Died (most likely the port was taken meanwhile) or never became ready: try another port.
    kill "$(cat "$base/launcher.pid")" 2>/dev/null || true
    wait "$(cat "$base/launcher.pid")" 2>/dev/null || true
  done
  mariadb --no-defaults -S "$sock" -u root -e 'SELECT 1' >/dev/null 2>&1 \
    || { echo "mariadb: server did not start" >&2; tail -n 20 "$base/error.log" >&2; exit 1; }

  local user=morvik_native pass ed_user=morvik_ed25519 ed_pass db=morvik_test
  pass=$(random_password)
  ed_pass=$(random_password)
  # root keeps only its socket login (the socket lives in RUNDIR): no password-less root over TCP.
  mariadb --no-defaults -S "$sock" -u root <<SQL
DELETE FROM mysql.global_priv WHERE User = 'root' AND Host <> 'localhost';
FLUSH PRIVILEGES;
INSTALL SONAME 'auth_ed25519';
CREATE DATABASE $db;
CREATE USER '$user'@'127.0.0.1' IDENTIFIED VIA mysql_native_password USING PASSWORD('$pass');
CREATE USER '$ed_user'@'127.0.0.1' IDENTIFIED VIA ed25519 USING PASSWORD('$ed_pass');
GRANT ALL PRIVILEGES ON *.* TO '$user'@'127.0.0.1';
GRANT ALL PRIVILEGES ON $db.* TO '$ed_user'@'127.0.0.1';
SQL

  {
    echo "export MORVIK_TEST_MYSQL_PORT=$port"
    echo "export MORVIK_TEST_MYSQL_USER=$user"
    echo "export MORVIK_TEST_MYSQL_PASSWORD=$pass"
    echo "export MORVIK_TEST_MYSQL_ED25519_USER=$ed_user"
    echo "export MORVIK_TEST_MYSQL_ED25519_PASSWORD=$ed_pass"
    echo "export MORVIK_TEST_MYSQL_SOCKET=$sock"
    echo "export MORVIK_TEST_MYSQL_DB=$db"
  } >"$rundir/mariadb.env"
  chmod 600 "$rundir/mariadb.env"
  echo "mariadb: ready on 127.0.0.1:$port"
}

stop_server() {
  local pid=""
  [ -f "$pidfile" ] && pid=$(cat "$pidfile" 2>/dev/null || true)
  [ -z "$pid" ] && [ -f "$base/launcher.pid" ] && pid=$(cat "$base/launcher.pid" 2>/dev/null || true)
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  local i
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

case "$cmd" in
  start) start ;;
  stop) stop_server; rm -rf "$base" "$rundir/mariadb.env" ;;
  *) echo "usage: $0 start|stop RUNDIR" >&2; exit 2 ;;
esac
