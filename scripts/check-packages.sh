#!/usr/bin/env bash
# Builds the packages in build-package/ (the "package" preset: the release
# build with the install layout, kept and rebuilt incrementally like any
# build tree) and checks them without installing anything: the .deb's file
# list and control fields, lintian, the unpacked tree's velmar, its manual
# page, and its completion scripts loaded the way bash, zsh and fish load
# them. The tarball gets the same tree check.
#   scripts/check-packages.sh          builds and packs, then checks
#   scripts/check-packages.sh build    builds and packs only
#   scripts/check-packages.sh check    checks the packages build-package/ holds
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "check-packages: $*" >&2; exit 1; }
version=$(sed -n 's/^project(velmar VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

build() {
  echo "== packages: release build and cpack in build-package/" >&2
  cmake --preset package >/dev/null
  local log=build-package/build.log
  cmake --build --preset package -j "$(nproc)" >"$log" 2>&1 ||
    { tail -n 40 "$log" >&2; fail "release build failed (whole output: $log)"; }
  rm -f build-package/velmar_*.deb build-package/velmar-*.tar.gz
  (cd build-package && cpack >/dev/null)
}

case "${1:-all}" in
  all) build ;;
  build)
    build
    exit 0
    ;;
  check) ;;
  *)
    echo "usage: $0 [build|check]" >&2
    exit 2
    ;;
esac

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
deb=$(echo build-package/velmar_"$version"-1_*.deb)
tgz=$(echo build-package/velmar-"$version"-Linux-*.tar.gz)
[ -f "$deb" ] && [ -f "$tgz" ] || fail "packages missing: $(ls build-package)"

files="usr/bin/velmar
usr/share/bash-completion/completions/velmar
usr/share/doc/velmar/changelog.Debian.gz
usr/share/doc/velmar/copyright
usr/share/fish/vendor_completions.d/velmar.fish
usr/share/lintian/overrides/velmar
usr/share/man/man1/velmar.1.gz
usr/share/zsh/vendor-completions/_velmar"
got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' | sort)
[ "$got" = "$files" ] || fail "deb file list differs:"$'\n'"$got"
dpkg-deb -c "$deb" >&2
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ && $2 != "root/root" {bad=1} END {exit bad}' || fail "deb files not owned by root"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = velmar ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version-1" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[[ "$(field Depends)" == *"libc6 (>= "* && "$(field Depends)" == *"libcurl4 (>= "* ]] ||
  fail "Depends: $(field Depends)"
[ "$(field Description | wc -l)" -gt 2 ] || fail "Description has no long text"

echo "== packages: lintian" >&2
lint=$(lintian "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$lint" ] || fail "lintian:"$'\n'"$lint"
# Informational and pedantic tags are shown, not failed on.
lintian --display-info --pedantic --show-overrides "$deb" 2>&1 | grep -v '^running with root' >&2 || true

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
velmar="$root/usr/bin/velmar"
[ "$("$velmar" version)" = "velmar v$version" ] || fail "version: $("$velmar" version)"
help=$("$velmar" --help) || fail "--help failed"
mapfile -t commands < <(sed -n '/^Available Commands:/,/^$/{s/^  \([a-z][a-z-]*\) .*/\1/p}' <<<"$help")
[ "${#commands[@]}" -ge 4 ] || fail "no commands in --help: $help"
set +e
err=$("$velmar" --no-such-flag 2>&1 >/dev/null)
code=$?
set -e
[ $code -eq 1 ] && [[ "$err" == "[velmar] velmar 命令用法错误：unknown flag: --no-such-flag"* ]] ||
  fail "usage error: exit $code: $err"

echo "== packages: manual page" >&2
page="$root/usr/share/man/man1/velmar.1.gz"
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man -l warnings:"$'\n'"$warnings"
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null)
for c in "${commands[@]}"; do
  grep -q "^   velmar $c" <<<"$text" || fail "man page lacks the command $c"
done
for want in VELMAR_SERVER_URL VELMAR_ENABLE_HTTP2 BRAXLUND_CONFIG_DIR SSL_CERT_FILE credentials.json \
            "EXIT STATUS" "ERROR CATEGORIES" EXAMPLES; do
  grep -q -- "$want" <<<"$text" || fail "man page lacks $want"
done

echo "== packages: completions" >&2
names="${commands[*]}"
share="$root/usr/share"
# bash: found by bash-completion's loader in the packaged directory when it is
# installed, else sourced directly; then asked for "velmar <TAB>".
got=$(XDG_DATA_DIRS="$share" BASH_COMPLETION_USER_DIR=/nonexistent bash --norc --noprofile -c '
  if [ -f /usr/share/bash-completion/bash_completion ]; then
    source /usr/share/bash-completion/bash_completion
    __load_completion velmar || exit 3
  else
    source "$1/bash-completion/completions/velmar"
  fi
  COMP_WORDS=(velmar "") COMP_CWORD=1 COMP_LINE="velmar " COMP_POINT=7
  "$(complete -p velmar | sed "s/.*-F \([^ ]*\).*/\1/")"
  printf "%s\n" "${COMPREPLY[@]}" | sort | xargs' bash "$share")
[ "$got" = "$(printf '%s\n' "${commands[@]}" | sort | xargs)" ] || fail "bash offers: $got; want: $names"
if command -v zsh >/dev/null; then
  # zsh: compinit finds _velmar on the fpath; the completion system's output
  # functions are stand-ins that print what would be offered.
  got=$(zsh -f -c '
    fpath=("$1/zsh/vendor-completions" $fpath)
    autoload -Uz compinit && compinit -u -D
    [[ $_comps[velmar] == _velmar ]] || exit 3
    _describe() { local -a a; a=("${(@P)${@[-1]}}"); print -r -- ${(o)a%%:*} }
    _files() { : }
    words=(velmar "") CURRENT=2 PREFIX=""
    _velmar' zsh "$share")
  [ "$got" = "$(printf '%s\n' "${commands[@]}" | sort | xargs)" ] || fail "zsh offers: $got; want: $names"
fi
if command -v fish >/dev/null; then
  # fish loads completions only for a command that it finds on the PATH.
  got=$(PATH="$root/usr/bin:$PATH" fish --no-config -c 'set -p fish_complete_path $argv[1]/fish/vendor_completions.d
    complete -C "velmar " | string replace -r "\t.*" "" | sort | string join " "' "$share")
  [ "$got" = "$(printf '%s\n' "${commands[@]}" | sort | xargs)" ] || fail "fish offers: $got; want: $names"
fi

echo "== packages: tarball" >&2
mkdir "$scratch/tar"
tar -xzf "$tgz" -C "$scratch/tar"
top="$scratch/tar/velmar-$version-Linux-$(uname -m)"
for f in bin/velmar share/man/man1/velmar.1.gz share/bash-completion/completions/velmar \
         share/zsh/vendor-completions/_velmar share/fish/vendor_completions.d/velmar.fish \
         share/doc/velmar/copyright; do
  [ -f "$top/$f" ] || fail "tarball lacks $f"
done
[ "$("$top/bin/velmar" version)" = "velmar v$version" ] || fail "tarball velmar version"
echo "packages: clean ($(basename "$deb"), $(basename "$tgz"))" >&2
