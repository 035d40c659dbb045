#!/usr/bin/env bash
# Fetches a library's source from Debian's own archive (the same release as
# the system's packages) and unpacks it with Debian's patches applied, for
# the mingw build, which has no package of it:
#   bash scripts/fetch-source.sh DIR SOURCE VERSION   leaves DIR/SOURCE-VERSION
# (those of cmake/deps.list), then this project's own patches of it,
# cmake/patches/SOURCE-VERSION-*.patch in name order, each applied once: a
# tree unpacked before a patch was added gets it on the next run (the
# build runs this at every configure). The system's apt
# lists are left alone: a private copy of its source list, with deb-src in
# place of deb, and private state folders.
set -euo pipefail
dest=${1:?usage: fetch-source.sh DIR SOURCE VERSION}
name=${2:?usage: fetch-source.sh DIR SOURCE VERSION}
version=${3:?usage: fetch-source.sh DIR SOURCE VERSION}
patches=$(cd "$(dirname "$0")/../cmake/patches" && pwd)

# Our patches into the tree in $1, those it lacks: a patch that reverses
# cleanly is in already.
apply_own_patches() {
  local tree=$1 p
  for p in "$patches/$name-$version"-*.patch; do
    [ -e "$p" ] || continue
    if patch -s -f -R -p1 --dry-run -d "$tree" <"$p" >/dev/null 2>&1; then continue; fi
    if ! patch -s -f -N -p1 -d "$tree" <"$p"; then
      echo "fetch-source: $(basename "$p") does not apply to $tree" >&2
      exit 1
    fi
    echo "fetch-source: applied $(basename "$p")"
  done
}

if [ -f "$dest/$name-$version/.unpacked" ]; then
  apply_own_patches "$dest/$name-$version"
  exit 0
fi

mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
apt_dir=$dest/apt
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$dest/download"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources/$(basename "$f")"
done
opts=(-o Dir::Etc::SourceParts="$apt_dir/sources" -o Dir::Etc::SourceList=/dev/null
  -o Dir::State::Lists="$apt_dir/lists")
if ! ls "$dest"/download/"$name"_"$version".orig.tar.* >/dev/null 2>&1; then
  apt-get "${opts[@]}" update -qq
  (cd "$dest/download" && apt-get "${opts[@]}" source --download-only -qq "$name")
fi

tmp=$dest/$name-$version.tmp
rm -rf "$tmp" "$dest/$name-$version"
mkdir -p "$tmp"
# Unpacked without dpkg-source's signature check (apt checked the archive);
# Debian's patches, security fixes among them, in the order of their series.
tar -xf "$(ls "$dest"/download/"$name"_"$version".orig.tar.* | head -n 1)" -C "$tmp" \
  --strip-components=1
tar -xJf "$(ls "$dest"/download/"$name"_*.debian.tar.xz | head -n 1)" -C "$tmp"
if [ -f "$tmp/debian/patches/series" ]; then
  while read -r p _; do
    case $p in ''|'#'*) continue ;; esac
    patch -s -p1 -d "$tmp" <"$tmp/debian/patches/$p"
  done <"$tmp/debian/patches/series"
fi
apply_own_patches "$tmp"
touch "$tmp/.unpacked"
mv "$tmp" "$dest/$name-$version"
echo "fetch-source: $name $version in $dest/$name-$version"
