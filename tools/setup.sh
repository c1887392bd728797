# Shared by ./test and ./run (sourced, not run): installs the Debian packages
# the build, the tests and the program need, and builds the tree into build/.
# Works on a fresh, minimal Debian 12, as root or through sudo.

# The repository's top folder.
PERSONS_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# PERSONS_BUILD_DIR moves the build folder (default build/).
PERSONS_BUILD="${PERSONS_BUILD_DIR:-$PERSONS_ROOT/build}"

# What the build needs: the compiler, CMake, pkg-config, Qt 6 (whose CMake
# package for Gui requires OpenGL and looks for Vulkan and xkbcommon headers;
# qt6-base-dev depends on most of them, they are listed so that a missing one
# shows up by name), SQLite and GoogleTest.
# What the program and the tests need at run time: the xcb platform plugin's
# libraries, a scalable sans font, the window's "MS Sans Serif" (fonts-wine),
# and Xvfb, xauth and xdotool for tests of the real window.
# libpq for the postgres driver.
PERSONS_PACKAGES=(
    build-essential cmake pkg-config
    qt6-base-dev libgl-dev libglx-dev libopengl-dev libvulkan-dev libxkbcommon-dev
    libsqlite3-dev
    libgtest-dev libgmock-dev
    qt6-qpa-plugins libxkbcommon-x11-0 libxcb-cursor0 fontconfig fonts-dejavu-core fonts-wine
    xvfb xauth xdotool
    util-linux
    libpq-dev
)
# What only ./test needs besides: a PostgreSQL 15 server that it starts for the
# run (no system cluster: see persons_no_main_cluster), the locales whose
# decimal comma the tests of number conversion run under, and for the
# failover tests patroni with etcd (tools/patroni.sh, which asks patroni's
# REST interface with curl).
PERSONS_TEST_PACKAGES=(postgresql-15 locales patroni etcd-server curl)

persons_say() { printf '==> %s\n' "$*"; }

# Prints a command, then runs it.
persons_run() {
    printf '+'
    printf ' %q' "$@"
    printf '\n'
    "$@"
}

# Runs a command as root: directly when we are root, else through sudo.
persons_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        persons_run "$@"
    elif command -v sudo >/dev/null 2>&1; then
        persons_run sudo "$@"
    else
        echo "error: installing packages needs root, and sudo is not installed." >&2
        echo "       Run this as root, or install sudo, or install by hand: $*" >&2
        return 1
    fi
}

# Debian's postgresql-common creates and starts a system cluster 15/main when
# the server is installed. The tests start their own throwaway server, so that
# one is turned off before the install, in postgresql-common's own setting.
persons_no_main_cluster() {
    local conf=/etc/postgresql-common/createcluster.conf
    if [ -f "$conf" ] && grep -Eq '^[[:space:]]*create_main_cluster[[:space:]]*=[[:space:]]*false' "$conf"; then
        return 0
    fi
    persons_say "Turning off the system cluster that installing postgresql-15 would create ($conf)"
    persons_as_root mkdir -p /etc/postgresql-common
    if [ -f "$conf" ]; then
        persons_as_root sed -i -E '/^[[:space:]]*create_main_cluster[[:space:]]*=/d' "$conf"
    fi
    printf 'create_main_cluster = false\n' | persons_as_root tee -a "$conf" >/dev/null
}

# Installs PERSONS_PACKAGES and the packages given, those that are missing.
persons_install_packages() {
    local missing=() p
    for p in "${PERSONS_PACKAGES[@]}" "$@"; do
        if [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null)" != "ii " ]; then
            missing+=("$p")
        fi
    done
    if [ "${#missing[@]}" -eq 0 ]; then
        persons_say "All needed Debian packages are installed."
        return 0
    fi
    persons_say "Installing missing Debian packages: ${missing[*]}"
    case " ${missing[*]} " in *" postgresql-15 "*) persons_no_main_cluster ;; esac
    persons_as_root env DEBIAN_FRONTEND=noninteractive apt-get update
    persons_as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}"
}

# The locales whose decimal comma the tests of number conversion run under.
PERSONS_TEST_LOCALES=(ru_RU de_DE)

# Generates the test locales (UTF-8) that the machine does not have yet.
persons_install_test_locales() {
    local have l
    have="$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | tr -d -- -)"
    for l in "${PERSONS_TEST_LOCALES[@]}"; do
        if ! grep -qx "$(printf '%s.utf8' "$l" | tr '[:upper:]' '[:lower:]')" <<<"$have"; then
            persons_say "Generating the locale $l.UTF-8 for the tests"
            persons_as_root localedef -i "$l" -c -f UTF-8 -A /usr/share/locale/locale.alias "$l.UTF-8"
        fi
    done
}

# Configures build/ (once, or again when CMake asks for it) and builds the
# given targets, or everything.
# PERSONS_SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer.
# PERSONS_JOBS caps the parallel jobs (default: every core), for machines that
# build several trees at once.
persons_build() {
    local type="${PERSONS_BUILD_TYPE:-RelWithDebInfo}"
    local sanitize=OFF
    [ "${PERSONS_SANITIZE:-0}" = 1 ] && sanitize=ON
    persons_say "Configuring $PERSONS_BUILD ($type, sanitizers $sanitize)"
    persons_run cmake -S "$PERSONS_ROOT" -B "$PERSONS_BUILD" -DCMAKE_BUILD_TYPE="$type" -DPERSONS_SANITIZE="$sanitize"
    local targets=()
    local t
    for t in "$@"; do
        targets+=(--target "$t")
    done
    persons_say "Building${*:+ $*}"
    persons_run cmake --build "$PERSONS_BUILD" -j"${PERSONS_JOBS:-$(nproc)}" "${targets[@]}"
}
