#!/usr/bin/env bash
# Installs what a fresh machine lacks, and is quick when everything is there.
#
#   bash scripts/setup.sh          building and running the module: the Debian
#                                  build packages, a Python 3.12 virtual
#                                  environment in .venv, requirements.txt
#   bash scripts/setup.sh --test   that, and what only the tests and benchmarks
#                                  use: GoogleTest, clang with its sanitizer
#                                  runtimes, the Unicode data of the table
#                                  generator, requirements-dev.txt
set -euo pipefail
cd "$(dirname "$0")/.."

debs=(build-essential cmake pkg-config libyaml-dev libre2-dev)
requirements=requirements.txt
case "${1:-}" in
  "") ;;
  --test)
    debs+=(libgtest-dev clang libclang-rt-14-dev unicode-data)
    requirements=requirements-dev.txt
    ;;
  *) echo "usage: bash scripts/setup.sh [--test]" >&2; exit 2 ;;
esac

missing=()
for pkg in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

find_python() {
  local candidates=(python3.12)
  candidates+=(/root/.pyenv/versions/3.12*/bin/python3.12 "$HOME"/.pyenv/versions/3.12*/bin/python3.12)
  candidates+=(/usr/local/bin/python3.12 /usr/bin/python3.12)
  for py in "${candidates[@]}"; do
    if "$py" -c 'import sys, venv; assert sys.version_info[:2] == (3, 12)' >/dev/null 2>&1; then
      echo "$py"
      return 0
    fi
  done
  return 1
}

if ! .venv/bin/python -c 'import sys; assert sys.version_info[:2] == (3, 12)' >/dev/null 2>&1; then
  py=$(find_python) || { echo "setup: no Python 3.12 interpreter found" >&2; exit 1; }
  echo "setup: creating .venv with $py"
  rm -rf .venv
  "$py" -m venv .venv
fi

# A stamp per requirements file: the main job's set-up does not undo the test
# command's, and a changed file installs again.
stamp=.venv/.stamp-$requirements
if ! cat requirements*.txt | cmp -s - "$stamp"; then
  PIP_DISABLE_PIP_VERSION_CHECK=1 .venv/bin/python -m pip install -q -r "$requirements"
  cat requirements*.txt >"$stamp"
fi
