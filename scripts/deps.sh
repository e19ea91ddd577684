# Sourced by the scripts: installs the Debian packages the project needs that are missing.
# As root it uses apt-get; as anyone else it names what is missing and stops.

tessal_packages=(
  cmake ninja-build g++ pkg-config dpkg-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev libgl-dev
  libusb-1.0-0-dev umockdev libumockdev-dev nettle-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth dbus-x11 at-spi2-core python3-dogtail gsettings-desktop-schemas
  fonts-arphic-uming imagemagick
  python3-pyvisa python3-pyvisa-py python3-usb valgrind
  openbox x11-utils xdotool dbus-daemon python3-dbusmock
  lintian
)

tessal_install_deps() {
  local missing=()
  local pkg
  for pkg in "${tessal_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
}
