# Sourced by scripts/run and scripts/test: installs the Debian packages Parlino
# needs when they are missing (apt-get, through sudo when not root).

PARLINO_BUILD_PACKAGES=(
  g++ clang clang-format cmake ninja-build pkg-config libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libgl-dev libx11-dev
  qtkeychain-qt6-dev libsecret-1-dev libsecret-1-0
  libsqlite3-dev libsodium-dev libhiredis-dev libsystemd-dev scdoc libssl-dev libfontconfig-dev
  libminiupnpc-dev libnatpmp-dev  # port mappings through the home router
  fonts-dejavu-core  # the built-in banner's lettering, drawn at build time
)
PARLINO_RUN_PACKAGES=(
  libqt6svg6 gnome-keyring
  qt6-wayland  # a native window on a Wayland session (X11's plugin is in libqt6gui6)
)
PARLINO_TEST_PACKAGES=(
  dbus dbus-x11 gnome-keyring redis-server redis-tools xvfb xauth xdotool trayer openbox notification-daemon
  weston  # a headless Wayland compositor
  lintian desktop-file-utils systemd
  python3-aiosmtpd dovecot-pop3d openssl
  # The network lab (tests/netlab): NAT routers with the real miniupnpd, loss and delay.
  iproute2 iputils-ping nftables miniupnpd-nftables miniupnpc vde-switch vde-wirefilter
)
# scripts/screenshots: window pictures cropped to their frames.
PARLINO_SCREENSHOT_PACKAGES=(
  imagemagick x11-utils x11-xserver-utils
)
# scripts/package: CPack's DEB generator finds dependencies with dpkg-shlibdeps.
PARLINO_PACKAGE_PACKAGES=(
  dpkg-dev file
)

parlino_install_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "These packages are missing and sudo is not available: ${missing[*]}" >&2
      return 1
    fi
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# parlino_build <build-dir> [extra cmake arguments...]
parlino_build() {
  local dir=$1; shift
  local gen=()
  [ -f "$dir/CMakeCache.txt" ] || gen=(-G Ninja)
  cmake -S "$PARLINO_ROOT" -B "$dir" "${gen[@]}" "$@"
  cmake --build "$dir" -j "${PARLINO_JOBS:-$(nproc)}"
}

# parlino_build_targets <build-dir> "<targets...>" [extra cmake arguments...]
parlino_build_targets() {
  local dir=$1 targets=$2; shift 2
  local gen=()
  [ -f "$dir/CMakeCache.txt" ] || gen=(-G Ninja)
  cmake -S "$PARLINO_ROOT" -B "$dir" "${gen[@]}" "$@" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$dir" -j "${PARLINO_JOBS:-$(nproc)}" --target $targets
}
