#!/usr/bin/env bash
# Builds the Debian packages from the build tree (palisade-cli, and palisade when the window is
# built), checks what each holds, what it depends on and what lintian says of it, installs
# palisade-cli alone into a fresh root and shows that nothing it needs is Qt, X11 or GL, then runs
# the executables unpacked from the packages on the simulated bench.
#   check_package.sh BUILD_DIR VERSION EXECUTABLE...
set -euo pipefail
build=$1
version=$2
shift 2
executables=("$@")

work=$(mktemp -d "${TMPDIR:-/tmp}/palisade-package-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

has() {
    [[ " ${executables[*]} " == *" $1 "* ]]
}

# What a package that draws a display in looks like: Qt, X11, GL and their kin.
display_stack='^(libqt|qt6-|libx11|libxcb|libxkb|libxext|libxrender|libxi[0-9]|libxau|libxdmcp|libsm[0-9]|libice[0-9]|x11-|xkb-|libgl[0-9]|libglx|libegl|libgles|libopengl|libglvnd|libgbm|libdrm|mesa|libwayland|libfontconfig|libfreetype|fontconfig|libvulkan|libepoxy)'

echo "== cpack"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    fail "cpack could not build the packages"
}
arch=$(dpkg --print-architecture)
packages=(palisade-cli)
has palisade && packages+=(palisade)
shopt -s nullglob
found=("$work"/out/*.deb)
((${#found[@]} == ${#packages[@]})) || fail "expected ${packages[*]}, found: ${found[*]:-none}"

for package in "${packages[@]}"; do
    deb=$work/out/${package}_${version}_${arch}.deb
    [[ -f $deb ]] || fail "no ${package}_${version}_${arch}.deb among: ${found[*]}"

    echo "== $package: dpkg-deb --info"
    dpkg-deb --info "$deb"
    [[ $(dpkg-deb --field "$deb" Version) == "$version" ]] || fail "$package: the version is not $version"
    maintainer=$(dpkg-deb --field "$deb" Maintainer)
    [[ $maintainer != *example.org* && $maintainer == *"<"*"@"*">" ]] ||
        fail "$package: the maintainer \"$maintainer\" is not a real name and address"
    depends=$(dpkg-deb --field "$deb" Depends)
    # Read from the binaries by dpkg-shlibdeps: the C library for every executable, Qt for the window.
    [[ $depends == *libc6* ]] || fail "$package: Depends lacks the C library: $depends"
    case $package in
    palisade) [[ $depends == *libqt6widgets6* ]] || fail "palisade: Depends lacks Qt Widgets: $depends" ;;
    palisade-cli)
        if grep -Eq "$display_stack" <<<"$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//')"; then
            fail "palisade-cli depends on a display package: $depends"
        fi
        ;;
    esac

    echo "== $package: dpkg-deb --contents"
    dpkg-deb --contents "$deb" | tee "$work/$package.contents"
    expected=(
        "./usr/share/doc/$package/copyright"
        "./usr/share/doc/$package/changelog.gz"
    )
    case $package in
    palisade-cli)
        expected+=(./usr/share/bash-completion/completions/palisade-cli)
        for exe in palisade-cli palisade-bus-emulator; do
            expected+=("./usr/bin/$exe" "./usr/share/man/man1/$exe.1.gz")
        done
        ;;
    palisade)
        expected+=(
            ./usr/bin/palisade
            ./usr/share/man/man1/palisade.1.gz
            ./usr/share/palisade/Palisadehelp.txt
            ./usr/share/applications/palisade.desktop
            ./usr/share/icons/hicolor/32x32/apps/palisade.png
        )
        ;;
    esac
    for path in "${expected[@]}"; do
        awk '{print $NF}' "$work/$package.contents" | grep -qxF "$path" || fail "$package lacks $path"
    done
    # Every file is in exactly one package: the window's package holds nothing of the command line.
    if [[ $package == palisade ]] && grep -Eq 'palisade-cli|palisade-bus-emulator' "$work/$package.contents"; then
        fail "palisade holds files of palisade-cli"
    fi

    echo "== $package: lintian --pedantic"
    lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" | tee "$work/$package.lintian" ||
        fail "lintian found something in $package"
    [[ ! -s $work/$package.lintian ]] || fail "lintian has something to say of $package"
done

echo "== palisade-cli alone in a fresh root"
cli_deb=$work/out/palisade-cli_${version}_${arch}.deb
root=$work/fresh
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The fresh root holds no libraries for dpkg to check the dependencies against; what they pull in
# is worked out below from the package database of this machine, where all of them are installed.
dpkg --root="$root" --force-depends --force-not-root --log=/dev/null --install "$cli_deb" >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log"
    fail "dpkg could not install palisade-cli into a fresh root"
}
dpkg --root="$root" --status palisade-cli | grep -qx 'Status: install ok installed' ||
    fail "palisade-cli is not installed in the fresh root"
listing=$(unset PALISADE_ADAPTER PALISADE_TRACE DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
    "$root/usr/bin/palisade-cli" list) || fail "palisade-cli from the fresh root could not list the bench"
[[ $listing == *"FB 00 00 00 00 00 01 09"* ]] || fail "palisade-cli from the fresh root did not show the simulated chip"

# The dependency closure: every package the direct dependencies need, recursively (Depends and
# Pre-Depends only, as `apt install --no-install-recommends` takes them).
closure() {
    local deps
    deps=$(dpkg-deb --field "$1" Depends Pre-Depends | sed 's/^[A-Za-z-]*: //' | tr ',|' '\n\n' |
        sed -E 's/^ *//; s/[ (:].*//' | grep -v '^$' | sort -u)
    # shellcheck disable=SC2086
    apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
        --no-replaces --no-enhances $deps | grep -v '^ ' | sed 's/:.*//' | grep -v '^<' | sort -u
}
closure "$cli_deb" >"$work/cli.closure"
echo "palisade-cli needs $(wc -l <"$work/cli.closure") packages: $(paste -sd' ' "$work/cli.closure")"
grep -q '^libc6$' "$work/cli.closure" || fail "the closure of palisade-cli lacks libc6; it was not worked out"
if grep -E "$display_stack" "$work/cli.closure"; then
    fail "palisade-cli needs the display packages above"
fi
if has palisade; then
    # The same reckoning finds the display stack where there is one.
    closure "$work/out/palisade_${version}_${arch}.deb" >"$work/window.closure"
    grep -q '^libqt6widgets6' "$work/window.closure" || fail "the closure of palisade lacks Qt Widgets"
    echo "palisade needs $(wc -l <"$work/window.closure") packages, $(grep -Ec "$display_stack" "$work/window.closure") of them for the display"
fi

echo "== run from the unpacked packages"
for package in "${packages[@]}"; do
    dpkg-deb -x "$work/out/${package}_${version}_${arch}.deb" "$work/root"
done
bin=$work/root/usr/bin
unset PALISADE_ADAPTER PALISADE_TRACE DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
for exe in "${executables[@]}"; do
    case $exe in
    palisade | palisade-cli)
        line=$("$bin/$exe" --version)
        echo "$line"
        [[ $line == "$exe $version" ]] || fail "$exe --version printed \"$line\", expected \"$exe $version\""
        ;;
    palisade-bus-emulator)
        "$bin/$exe" --help >/dev/null || fail "$exe --help failed"
        ;;
    esac
done
if has palisade-cli; then
    listing=$("$bin/palisade-cli" list) || fail "palisade-cli list failed"
    echo "$listing"
    [[ $listing == *"FB 00 00 00 00 00 01 09"* ]] || fail "palisade-cli list did not show the simulated chip"
fi
echo "package check passed: $(cd "$work/out" && echo *.deb)"
