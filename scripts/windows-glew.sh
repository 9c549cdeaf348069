#!/usr/bin/env bash
# Fetches GLEW 2.2.0 (Debian source package glew 2.2.0-4, which carries the generated
# glew.c, glew.h and wglew.h) into $1 (default build-windows/glew), checks the tarballs
# against the .dsc's SHA-256 sums and the unpacked one against a pinned sum, and
# unpacks it to $1/glew-2.2.0.
# apt runs with a private source list, list and cache folders: the machine's own apt
# configuration is read (to find its Debian mirror) but never changed.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=$(realpath -m "${1:-build-windows/glew}")
version=2.2.0
debian_version=2.2.0-4
# The one archive that is unpacked, pinned here so that a changed mirror or .dsc
# cannot hand us other sources.
orig_sha256=971e9bd3e3561e2c33cd1722129a1a44186790e93f4a79e843a0dc8bd1fb1db1
if [ -f "$dest/glew-$version/src/glew.c" ]; then
  exit 0
fi

apt_dir="$dest/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"

# deb-src entries for the Debian archive mirrors the machine already uses (one-line
# and deb822 forms); other repositories are left out, they have no glew source.
{
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" { sub(/^deb/, "deb-src"); print }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && enabled != "no")
          for (u in uris) for (s in suites)
            printf "deb-src %s%s %s %s\n", (signed != "" ? "[signed-by=" signed "] " : ""), uris[u], suites[s], comps
        types = ""; signed = ""; comps = ""; enabled = ""; delete uris; delete suites
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      { key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ /, "") }
      key == "types" { types = $0 }
      key == "uris" { split($0, uris, " ") }
      key == "suites" { split($0, suites, " ") }
      key == "components" { comps = $0 }
      key == "signed-by" { signed = $0 }
      key == "enabled" { enabled = tolower($0) }
      END { flush() }
    ' "$f"
  done
} | awk '$0 ~ /\/debian\/? / && !seen[$0]++' >"$apt_dir/sources.list"
if [ ! -s "$apt_dir/sources.list" ]; then
  echo "windows-glew: no Debian archive found in the apt sources of this machine" >&2
  exit 1
fi

apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
)
apt-get -qq "${apt_opts[@]}" update
(cd "$apt_dir" && apt-get -qq "${apt_opts[@]}" source --download-only "glew=$debian_version")

# Every file the .dsc lists must match its SHA-256 sum.
dsc="$apt_dir/glew_$debian_version.dsc"
awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $1 "  " $3 }' "$dsc" \
  >"$apt_dir/SHA256SUMS"
[ -s "$apt_dir/SHA256SUMS" ] || { echo "windows-glew: no checksums in $dsc" >&2; exit 1; }
(cd "$apt_dir" && sha256sum --quiet -c SHA256SUMS)
echo "$orig_sha256  $apt_dir/glew_$version.orig.tar.xz" | sha256sum --quiet -c -

tar -xJf "$apt_dir/glew_$version.orig.tar.xz" -C "$dest" \
  "glew-$version/src/glew.c" "glew-$version/include/GL" "glew-$version/LICENSE.txt"
echo "GLEW $version sources in $dest/glew-$version"
