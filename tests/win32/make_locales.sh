#!/bin/sh
# Compiles UTF-8 locales into a folder of the build for LOCPATH, so that
# wine can take other OEM code pages from LC_ALL and still write non-ASCII
# file names, without installing anything on the system:
#   make_locales.sh FOLDER LOCALE...
# A locale already in FOLDER is kept. Needs localedef and the locale
# sources (Debian's libc-bin and locales).
set -eu
folder=$1
shift
mkdir -p "$folder"
for locale in "$@"; do
  [ -e "$folder/$locale.UTF-8/LC_CTYPE" ] && continue
  # localedef warns about the sources on some systems; what counts is the
  # compiled locale.
  localedef -i "$locale" -f UTF-8 "$folder/$locale.UTF-8" >/dev/null 2>&1 || true
  [ -e "$folder/$locale.UTF-8/LC_CTYPE" ] || {
    echo "cannot compile the $locale.UTF-8 locale: install locales" >&2
    exit 1
  }
done
