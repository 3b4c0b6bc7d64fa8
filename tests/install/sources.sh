#!/usr/bin/env bash
# Prints the machine's own apt sources for Debian 12 (bookworm, its updates and its security
# suite), in deb822 form, for the container's root: one-line entries and deb822 stanzas whose
# suites are bookworm's; everything else (other distributions, vendors' archives) is left out.
set -euo pipefail
files=()
[ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] && files+=("$file")
done
for file in "${files[@]}"; do
  case "$file" in
  *.sources)
    # Stanzas are separated by blank lines; a stanza is kept whole when its suites are bookworm's.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Suites:[^\n]*bookworm/ && !/(^|\n)Enabled: *no/ {
        out = ""
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) if (lines[i] !~ /^#/) out = out lines[i] "\n"
        printf "%s\n", out
      }' "$file"
    ;;
  *)
    # deb [options] URI SUITE COMPONENTS...
    sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\)[[:space:]]\+\(bookworm[^[:space:]]*\)[[:space:]]\+\(.*\)$/Types: deb\nURIs: \2\nSuites: \3\nComponents: \4\nSigned-By: \/usr\/share\/keyrings\/debian-archive-keyring.gpg\n/p' "$file"
    ;;
  esac
done
