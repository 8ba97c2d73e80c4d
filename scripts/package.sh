#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian package of this tree and checks it with lintian: no
# error and no warning may remain. dpkg-buildpackage writes beside the tree
# it builds, so it builds a copy in a temporary directory; the .deb is then
# copied to build-package/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh package

version=$(dpkg-parsechangelog -S Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/tellvane-${version%-*}"
mkdir "$tree"

# The files of the tree as they are now, committed or not; no build output.
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        tar --null -T - -cf - | tar -C "$tree" -xf -
else
    tar --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree" -xf -
fi

export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc)}"
if ! (cd "$tree" && dpkg-buildpackage -us -uc -b) > "$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log" >&2
    echo "dpkg-buildpackage failed" >&2
    exit 1
fi
changes=$(echo "$work"/tellvane_"$version"_*.changes)
# Also the informational tags, for the record; only errors and warnings fail.
# lintian leaves temporary files behind; they go with the work directory.
TMPDIR="$work" lintian --fail-on error,warning --info --tag-display-limit 0 "$changes"

mkdir -p build-package
rm -f build-package/tellvane_*.deb
cp "$work"/tellvane_"$version"_*.deb build-package/
ls build-package/tellvane_"$version"_*.deb
