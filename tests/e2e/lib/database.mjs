// The program's database as a test reads or changes it behind the program's back, with the sqlite3 shell.
// A lock the running program holds is waited for as long as the program's own statements wait for one
// (PoolOptions::busy_timeout, src/database/connection_pool.h); the shell alone fails at once with
// "database is locked".
import { execFileSync } from 'node:child_process';

const kBusyTimeoutMs = 5_000;

// The rows `statement` gives, as objects: none for a statement that changes rows.
export function sql(database, statement) {
  const out = execFileSync('sqlite3', ['-json', '-cmd', `.timeout ${kBusyTimeoutMs}`, database, statement], { encoding: 'utf8' });
  return JSON.parse(out || '[]');
}
