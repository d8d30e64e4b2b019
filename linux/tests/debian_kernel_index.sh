#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Debian's current 6.1 kernel package, as linux-image-amd64 depends on it:
# downloaded once into CACHE with apt-get download, its lib/modules unpacked
# with dpkg-deb and indexed with depmod, nothing installed. CACHE/current
# leads to the folder that holds lib/modules/<release>; that folder and the
# release are printed, one a line.
#
#     debian_kernel_index.sh CACHE
set -euo pipefail
cache=$(mkdir -p "$1" && cd "$1" && pwd)

package=$(apt-cache depends linux-image-amd64 |
  sed -n 's/^ *Depends: \(linux-image-6\.1\.0-[0-9]*-amd64\)$/\1/p' | head -n 1)
if [ -z "$package" ]; then
  echo "debian_kernel_index: linux-image-amd64 depends on no linux-image-6.1.0-*-amd64 here" >&2
  exit 1
fi
release=${package#linux-image-}
root=$cache/$release
if [ ! -f "$root/lib/modules/$release/modules.alias.bin" ]; then
  deb=$(find "$cache" -maxdepth 1 -name "${package}_*.deb" | head -n 1)
  if [ -z "$deb" ]; then
    # apt-get download verifies the package against the signed archive.
    (cd "$cache" && { apt-get download -q "$package" || { apt-get update -q && apt-get download -q "$package"; }; }) >&2
    deb=$(find "$cache" -maxdepth 1 -name "${package}_*.deb" | head -n 1)
  fi
  rm -rf "$root.unpacking"
  mkdir -p "$root.unpacking"
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$root.unpacking" --wildcards '*lib/modules/*'
  # Later packages put the modules in usr/lib, where lib leads on merged systems.
  [ -d "$root.unpacking/lib/modules" ] || ln -s usr/lib "$root.unpacking/lib"
  # Its own configuration, an empty one: none of this machine's depmod.d.
  mkdir -p "$root.unpacking/etc/depmod.d"
  depmod -b "$root.unpacking" -C "$root.unpacking/etc/depmod.d" "$release"
  rm -rf "$root"
  mv "$root.unpacking" "$root"
fi
ln -sfn "$release" "$cache/current"
echo "$root"
echo "$release"
