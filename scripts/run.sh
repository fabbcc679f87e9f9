#!/usr/bin/env bash
# Installs what is missing, builds the release preset and starts Halvorn. Without a service
# origin (HALVORN_SERVICE_ORIGIN), the local chat service is used: started with its demo data
# and a state file when it is not already running, its sign-in codes printed on this console.
# --second starts another client with data folders and a keyring of its own against the same
# service, so two windows can talk to each other. Without a display, the client runs on a
# virtual X server.
#
#   scripts/run.sh            # the service (if needed) and the first client
#   scripts/run.sh --second   # in another terminal: a second client
#   HALVORN_DEMO_FRIENDS=5000 scripts/run.sh   # a fresh demo state: Ada with 5,000 friends more
set -euo pipefail
cd "$(dirname "$0")/.."

second=0
args=()
for a in "$@"; do
  if [ "$a" = "--second" ]; then second=1; else args+=("$a"); fi
done

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target Halvorn halvorn-fake-service

bin=build/release/bin
# The desktop entry makes Halvorn the handler of halvorn:// links for this user.
bash scripts/install-desktop-entry.sh "$PWD/$bin/Halvorn" >/dev/null || echo "desktop entry not installed"
state_dir="${XDG_STATE_HOME:-$HOME/.local/state}/halvorn-dev"
port="${HALVORN_SERVICE_PORT:-18720}"
# The demo mini apps are served over HTTPS on a port of their own, under "<app>.apps.<domain>".
apps_port="${HALVORN_APPS_PORT:-18721}"
apps_domain="${HALVORN_ZANDEL_DOMAIN:-demo.invalid}"
mkdir -p "$state_dir"
chmod 700 "$state_dir"

service_running() {
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

cleanup=()
trap 'for c in "${cleanup[@]}"; do eval "$c"; done' EXIT

if [ -z "${HALVORN_SERVICE_ORIGIN:-}" ]; then
  if service_running; then
    echo "local chat service already running on port $port (its console shows the sign-in codes)"
  else
    log="$state_dir/service.log"
    : >"$log"
    "$bin/halvorn-fake-service" --demo --state "$state_dir/service.json" --port "$port" --apps-port "$apps_port" \
      --apps-domain "$apps_domain" --friends "${HALVORN_DEMO_FRIENDS:-0}" > >(tee -a "$log") 2>&1 &
    fake=$!
    cleanup+=("kill $fake 2>/dev/null || true")
    for _ in $(seq 100); do
      grep -q '^origin ' "$log" && break
      kill -0 "$fake" 2>/dev/null || { echo "the local chat service did not start; see $log"; exit 1; }
      sleep 0.1
    done
    echo "local chat service on port $port; sign-in codes appear here and in $log"
  fi
  export HALVORN_SERVICE_ORIGIN="http://127.0.0.1:$port"
  # The local service also stands in for the agent console's site.
  export HALVORN_CONSOLE_ORIGIN="${HALVORN_CONSOLE_ORIGIN:-$HALVORN_SERVICE_ORIGIN}"
  # The local service also serves stand-ins of the legal documents the About section opens.
  export HALVORN_LEGAL_ORIGIN="${HALVORN_LEGAL_ORIGIN:-$HALVORN_SERVICE_ORIGIN}"
  # The demo agent's mini apps live under "<app>.apps.demo.invalid".
  export HALVORN_ZANDEL_DOMAIN="$apps_domain"
  # Their windows reach the service's HTTPS port under those names. Its certificate comes from a
  # throwaway authority of the service (kept in service.json.tls), so the mini-app windows accept
  # exactly that certificate, by its SHA-256, for those hosts and no other.
  apps_pin=$(sed -n 's/^apps-certificate-sha256 \([0-9a-f]*\)$/\1/p' "$state_dir/service.log" 2>/dev/null | tail -n 1 || true)
  if [ -z "$apps_pin" ] && [ -f "$state_dir/service.json.tls/apps.pem" ] && command -v openssl >/dev/null; then
    apps_pin=$(openssl x509 -in "$state_dir/service.json.tls/apps.pem" -outform DER | sha256sum | cut -d' ' -f1)
  fi
  [ -n "$apps_pin" ] || echo "the mini apps' certificate is unknown: their windows will refuse the demo pages"
  export HALVORN_ZANDEL_DEV_CERT_SHA256="$apps_pin"
  # The same route for the windows' engine and for the app's own fetches of names and icons.
  export HALVORN_ZANDEL_DEV_ADDRESS="127.0.0.1:$apps_port"
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --host-resolver-rules=\"MAP *.apps.$HALVORN_ZANDEL_DOMAIN $HALVORN_ZANDEL_DEV_ADDRESS\""
fi

launch() {
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "no display: starting Halvorn on a virtual X server (xvfb-run)"
    xvfb-run -a "$@"
  else
    "$@"
  fi
}

if [ "$second" = 1 ]; then
  # Folders of its own keep the single-instance lock, the databases and preferences apart; a
  # private D-Bus session with its own keyring keeps the stored session apart.
  home2="$state_dir/second"
  mkdir -p "$home2/config" "$home2/data" "$home2/cache" "$home2/state" "$home2/run"
  chmod 700 "$home2" "$home2/run"
  export XDG_CONFIG_HOME="$home2/config" XDG_DATA_HOME="$home2/data" XDG_CACHE_HOME="$home2/cache" \
    XDG_STATE_HOME="$home2/state" XDG_RUNTIME_DIR="$home2/run"
  launch dbus-run-session -- bash -c '
    eval "$(printf "%s\n" "${HALVORN_KEYRING_PASSWORD:-second}" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
    exec "$@"' _ "$bin/Halvorn" "${args[@]}"
elif [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  # No session bus (a bare console or a container): a private one with a keyring kept under the
  # state folder, so the stored session survives a restart.
  keyring="$state_dir/keyring"
  mkdir -p "$keyring/data" "$keyring/run"
  chmod 700 "$keyring" "$keyring/run"
  launch dbus-run-session -- bash -c '
    kr=$1; shift
    eval "$(printf "%s\n" "${HALVORN_KEYRING_PASSWORD:-halvorn}" | XDG_DATA_HOME="$kr/data" XDG_RUNTIME_DIR="$kr/run" \
      gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
    exec "$@"' _ "$keyring" "$bin/Halvorn" "${args[@]}"
else
  launch "$bin/Halvorn" "${args[@]}"
fi
