#!/bin/sh
# Regenerates the browser profiles the import tests read, with the real programs: Debian's
# `chromium` and `firefox-esr` (plus python3-gi and gnome-keyring), run headless in a scratch
# home under a private D-Bus session with its own unlocked Secret Service. Only the files the
# tests read are kept. Run as root or not; needs no network (every page is a loopback server).
#
#   chromium/            a Chromium config folder ("Local State", "Default/Preferences", which
#                        marks the profile, and "Default/Cookies", whose cookies Chromium
#                        sealed as "v11" with the secret it kept in the Secret Service)
#   chromium-secret.txt  that secret, as Chromium stored it (the keyring itself isn't portable:
#                        the tests store an item of Chromium's own schema with this secret)
#   firefox/             a Firefox folder (profiles.ini and one profile: key4.db with the primary
#                        password "fixture-primary", logins.json with one saved login made by
#                        Firefox's own login manager)
#
# Firefox is driven through its remote protocol (--marionette) by marionette.py: in the
# browser's own context it sets the primary password on NSS's internal key token and saves the
# login through its login manager, then loads the loopback page that sets the cookies.
# (Firefox turns cookie bytes that aren't UTF-8 into U+FFFD itself, so the reader's handling of
# such bytes, which other writers of cookies.sqlite leave, is tested with a table of its own.)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
command -v chromium >/dev/null && command -v firefox-esr >/dev/null || {
  echo "needs: apt-get install chromium firefox-esr gnome-keyring python3-gi dbus" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velto-fixtures.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/home/.config" \
       XDG_CACHE_HOME="$scratch/home/.cache" XDG_DATA_HOME="$scratch/home/.local/share"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
sandbox=
[ "$(id -u)" = 0 ] && sandbox=--no-sandbox

dbus-run-session -- sh -eu -c '
  here=$1 scratch=$2 sandbox=$3
  printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  i=0
  while [ $i -lt 100 ] && ! dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets >/dev/null 2>&1; do
    i=$((i + 1)); sleep 0.05
  done
  /usr/bin/python3 "$here/cookie_server.py" 18731 &
  server=$!
  sleep 0.5

  # Chromium: one visit; it seals the cookies with the key of the secret it stores in the
  # Secret Service, and writes them when it exits.
  profile=$scratch/chromium
  timeout 120 chromium --headless $sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --password-store=gnome-libsecret --user-data-dir="$profile" \
    --dump-dom http://127.0.0.1:18731/ >/dev/null 2>&1
  rm -rf "$here/chromium" && mkdir -p "$here/chromium/Default"
  cp "$profile/Local State" "$here/chromium/"
  cp "$profile/Default/Cookies" "$profile/Default/Preferences" "$here/chromium/Default/"
  /usr/bin/python3 - "$here/chromium-secret.txt" <<PY
import sys, gi
gi.require_version("Secret", "1")
from gi.repository import Secret
schema = Secret.Schema.new("chrome_libsecret_os_crypt_password_v2", Secret.SchemaFlags.NONE,
                           {"application": Secret.SchemaAttributeType.STRING})
secret = Secret.password_lookup_sync(schema, {"application": "chromium"}, None)
if not secret: sys.exit("Chromium kept no secret in the Secret Service")
open(sys.argv[1], "w").write(secret)
PY

  # Firefox: a profile made by the program itself (profiles.ini included), then one run driven
  # through marionette.
  firefox-esr --headless -CreateProfile fixture >/dev/null 2>&1
  root=$HOME/.config/mozilla/firefox
  [ -f "$root/profiles.ini" ] || root=$HOME/.mozilla/firefox
  folder=$(sed -n "s/^Path=//p" "$root/profiles.ini" | head -n 1)
  timeout 120 firefox-esr --headless --marionette --remote-allow-system-access --profile "$root/$folder" \
    about:blank >/dev/null 2>&1 &
  firefox=$!
  /usr/bin/python3 "$here/marionette.py" 2828 "$here/firefox_setup.js" http://127.0.0.1:18731/
  wait $firefox || true
  rm -rf "$here/firefox" && mkdir -p "$here/firefox/$folder"
  cp "$root/profiles.ini" "$here/firefox/"
  for f in key4.db logins.json; do cp "$root/$folder/$f" "$here/firefox/$folder/"; done

  kill $server $keyring 2>/dev/null || true
' sh "$here" "$scratch" "$sandbox"
# Every database is left whole (no -wal beside it): checkpointed by the programs as they quit.
ls -R "$here/chromium" "$here/firefox"
