#!/usr/bin/env bash
# Builds the Debian package from the build tree, checks what it holds and what lintian says of it,
# then unpacks it and runs the executables from there on the simulated bench.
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

echo "== cpack"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    fail "cpack could not build the package"
}
shopt -s nullglob
debs=("$work"/out/*.deb)
((${#debs[@]} == 1)) || fail "expected one package, found: ${debs[*]:-none}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[[ $(basename "$deb") == "palisade_${version}_${arch}.deb" ]] ||
    fail "package named $(basename "$deb"), expected palisade_${version}_${arch}.deb"

echo "== dpkg-deb --info"
dpkg-deb --info "$deb"
[[ $(dpkg-deb --field "$deb" Version) == "$version" ]] || fail "the package's version is not $version"
depends=$(dpkg-deb --field "$deb" Depends)
# Read from the binaries by dpkg-shlibdeps: the C library for every executable, Qt for the window.
[[ $depends == *libc6* ]] || fail "Depends lacks the C library: $depends"
for exe in "${executables[@]}"; do
    if [[ $exe == palisade ]]; then
        [[ $depends == *libqt6widgets6* ]] || fail "Depends lacks Qt Widgets: $depends"
    fi
done

echo "== dpkg-deb --contents"
dpkg-deb --contents "$deb" | tee "$work/contents"
expected=(
    ./usr/share/doc/palisade/copyright
    ./usr/share/doc/palisade/changelog.gz
)
for exe in "${executables[@]}"; do
    expected+=("./usr/bin/$exe" "./usr/share/man/man1/$exe.1.gz")
done
if [[ " ${executables[*]} " == *" palisade "* ]]; then
    expected+=(
        ./usr/share/palisade/Palisadehelp.txt
        ./usr/share/applications/palisade.desktop
        ./usr/share/icons/hicolor/32x32/apps/palisade.png
    )
fi
if [[ " ${executables[*]} " == *" palisade-cli "* ]]; then
    expected+=(./usr/share/bash-completion/completions/palisade-cli)
fi
for path in "${expected[@]}"; do
    awk '{print $NF}' "$work/contents" | grep -qxF "$path" || fail "the package lacks $path"
done

echo "== lintian"
# Errors fail the check; warnings and notes are shown for whoever reads the log.
lintian --fail-on error --display-info "$deb" || fail "lintian found errors"

echo "== run from the unpacked package"
dpkg-deb -x "$deb" "$work/root"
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
if [[ " ${executables[*]} " == *" palisade-cli "* ]]; then
    listing=$("$bin/palisade-cli" list) || fail "palisade-cli list failed"
    echo "$listing"
    [[ $listing == *"FB 00 00 00 00 00 01 09"* ]] || fail "palisade-cli list did not show the simulated chip"
fi
echo "package check passed: $(basename "$deb")"
