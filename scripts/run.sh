#!/usr/bin/env bash
# Sets up, builds and runs the server in this directory. On the first run it writes a .env
# (mode 0600) with the fixed database file, a random signing key and the bcrypt hash of a
# random administrator password, which it shows once. An existing .env is never touched.
# JOBS sets the number of compilers (default: one per logical processor).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${JOBS:-$(nproc)}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORA_TESTS=OFF >/dev/null
cmake --build build -j"$jobs" --target kelmora kelmora_hash_password
database=C:/Kelmora/database/kelmora.db

# The server gives the hash in .env to the admin account only when it creates the account,
# so for a database that already has one a new password would be a false promise.
admin_exists() {
  [ -f "$database" ] || return 1
  [ "$(sqlite3 -readonly -cmd '.timeout 5000' "$database" \
    "SELECT 1 FROM User WHERE username = 'admin' LIMIT 1" 2>/dev/null)" = 1 ]
}

if [ ! -e .env ]; then
  password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
  secret=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
  hash=$(printf '%s' "$password" | build/kelmora_hash_password)
  umask 077
  cat > .env <<ENV
DATABASE_URL=sqlite://${database}
JWT_SECRET=${secret}
ADMIN_PASSWORD_HASH='${hash}'
ENV
  chmod 600 .env
  if admin_exists; then
    echo "Wrote .env with a new signing key. The database ${database} already has the"
    echo "account admin: its password is unchanged, log in with the one you had."
  else
    echo "Administrator account created: user name admin, password ${password}"
    echo "(shown only this once; it is stored only as a bcrypt hash in .env)"
  fi
fi
exec build/kelmora
