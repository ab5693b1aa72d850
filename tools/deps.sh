#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those that are missing.
# This is the one list of the project's packages; add a package here when code starts to use it.
set -euo pipefail

PACKAGES=(
  # tool chain
  g++ cmake make ninja-build pkg-config ccache lld mold
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  zlib1g-dev libsqlite3-dev sqlite3 libutf8proc-dev libpng-dev
  libpugixml-dev libssl-dev libcurl4-openssl-dev libpcre2-dev libzip-dev duktape-dev
  # the directory component's client library
  libldap-dev
  # the service's suspend and resume: the login manager's signals on the system bus (sd-bus); a private
  # bus for the tests
  libsystemd-dev dbus-daemon
  # the folder tree's network: workgroups, computers and shares over SMB; a server on loopback for the tests
  libsmbclient-dev samba
  # pictures: the imaging stand-in
  libvips-dev
  # the user interface: Qt 6 Widgets, its offscreen screen for the tests, the sans face of the dialogs
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core
  # the condensed sans of the dialogs (the width of the Windows dialog face)
  fonts-dejavu-extra
  # the agent's own pictures: SVG drawings rendered by Qt
  qt6-svg-dev
  # the system's pictures (drives, folders, computers, message icons) by their freedesktop names
  adwaita-icon-theme
  # the user's idle time: the X screen saver extension
  libxss-dev
  # the window tests on a real X display: the server, a window manager and a notification area
  xvfb openbox trayer libx11-dev
  # a person's keys and clicks in another process's window (the account set-up at a first start)
  xdotool
  # test peers
  python3 openssl libxml2-utils inotify-tools unzip python3-pyftpdlib python3-openssl iproute2 python3-olefile
  rdiff tinyproxy microsocks dante-server socat
  # what a user would back a folder up with instead: the references of the agent's benchmarks
  rsync restic
  # the directory server of the directory-service tests, and its tools
  slapd ldap-utils
  # the reference decoder of the image tests
  libjpeg-turbo-progs
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
