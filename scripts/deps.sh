# Sourced by scripts/run and scripts/test: installs the Debian packages the
# project needs when any is missing (as root, or through sudo).
KUVO_PACKAGES=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev libbenchmark-dev
  pasmo libz80ex-dev sdcc
  qt6-base-dev libsdl2-dev libpng-dev
  nlohmann-json3-dev libzstd-dev zlib1g-dev
  console-setup-linux
  clang libclang-rt-14-dev
  help2man desktop-file-utils appstream dpkg-dev file
)

kuvo_install_deps() {
  local missing=()
  for p in "${KUVO_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
