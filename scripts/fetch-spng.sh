#!/usr/bin/env bash
# Fetches libspng's source from Debian's own archive (the same release as
# the system's packages) and unpacks it with Debian's patches applied, for
# the mingw build, which has no libspng package:
#   bash scripts/fetch-spng.sh DIR    leaves DIR/libspng-0.7.3/spng/spng.c
# The system's apt lists are left alone: a private copy of its source list,
# with deb-src in place of deb, and private state folders.
set -euo pipefail
dest=${1:?usage: fetch-spng.sh DIR}
version=0.7.3
[ -f "$dest/libspng-$version/spng/spng.c" ] && exit 0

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
apt-get "${opts[@]}" update -qq
(cd "$dest/download" && apt-get "${opts[@]}" source --download-only -qq "libspng=$version-3" ||
  apt-get "${opts[@]}" source --download-only -qq libspng)

rm -rf "$dest/libspng-$version.tmp"
# Unpacked without dpkg-source's signature check (apt checked the archive);
# Debian's patches in the order of their series.
mkdir -p "$dest/libspng-$version.tmp"
tar -xzf "$dest"/download/libspng_"$version".orig.tar.gz -C "$dest/libspng-$version.tmp" \
  --strip-components=1
tar -xJf "$(ls "$dest"/download/libspng_"$version"-*.debian.tar.xz | head -n 1)" \
  -C "$dest/libspng-$version.tmp"
if [ -f "$dest/libspng-$version.tmp/debian/patches/series" ]; then
  while read -r p; do
    case $p in ''|'#'*) continue ;; esac
    patch -s -p1 -d "$dest/libspng-$version.tmp" <"$dest/libspng-$version.tmp/debian/patches/$p"
  done <"$dest/libspng-$version.tmp/debian/patches/series"
fi
mv "$dest/libspng-$version.tmp" "$dest/libspng-$version"
echo "fetch-spng: libspng $version in $dest/libspng-$version"
