// The memory of a process tree as /proc shows it, for the window benches. PSS divides each shared page
// among every process that maps it, in this tree or not, so its file part moves when anything else on the
// machine maps or drops the same libraries. The tree's distinct resident pages (each counted once) move
// only with what the tree itself touches, and its own set (those no other process maps) is what ending
// it would give back. Both need the page frame numbers of /proc/PID/pagemap and /proc/kpagecount,
// readable by root only.
import { closeSync, openSync, readdirSync, readFileSync, readSync } from 'node:fs';

const kPageBytes = 4096;
const kChunkPages = 65536;
const kStatusFields = ['RssAnon', 'RssFile', 'RssShmem'];
const kFields = [
  'Rss',
  'Pss',
  'Pss_Anon',
  'Pss_File',
  'Pss_Shmem',
  'Private_Clean',
  'Private_Dirty',
  'Swap',
  ...kStatusFields,
];

// Every process below `root`, the root included.
export function treePids(root) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      parent.set(Number(name), Number(readFileSync(`/proc/${name}/status`, 'utf8').match(/^PPid:\s+(\d+)/m)[1]));
    } catch {
      // gone meanwhile
    }
  }
  const below = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === root) return true;
    return false;
  };
  return [...parent.keys()].filter(below);
}

// Which of the window's processes `pid` is: core (the root), web, network or other.
export function kindOf(pid, root) {
  if (pid === root) return 'core';
  const program = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0].split('/').at(-1);
  return { WebKitWebProcess: 'web', WebKitNetworkProcess: 'network' }[program] ?? 'other';
}

// One row per process: its kind, the smaps_rollup and status fields above in KiB, and uss (its private pages).
export function processRows(root) {
  const rows = [];
  for (const pid of treePids(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const row = { pid, kind: kindOf(pid, root) };
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      for (const field of kFields) {
        const text = kStatusFields.includes(field) ? status : rollup;
        row[field] = Number(text.match(new RegExp(`^${field}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
      }
      row.uss = row.Private_Clean + row.Private_Dirty;
      rows.push(row);
    } catch {
      // gone meanwhile
    }
  }
  return rows;
}

// The rows summed per kind (core, web, network, other), each kind present even when empty.
export function byKind(rows) {
  const sums = {};
  for (const kind of ['core', 'web', 'network', 'other']) {
    sums[kind] = { count: 0, uss: 0 };
    for (const field of kFields) sums[kind][field] = 0;
  }
  for (const row of rows) {
    const sum = sums[row.kind];
    sum.count += 1;
    for (const field of [...kFields, 'uss']) sum[field] += row[field];
  }
  return sums;
}

// The present pages of `pid`'s mappings with a resident part, as page frame numbers (0 when hidden).
function framesOf(pid, add) {
  const smaps = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  const fd = openSync(`/proc/${pid}/pagemap`, 'r');
  const chunk = Buffer.alloc(kChunkPages * 8);
  try {
    let start = 0;
    let end = 0;
    for (const line of smaps.split('\n')) {
      const range = line.match(/^([0-9a-f]+)-([0-9a-f]+) /);
      if (range) {
        start = parseInt(range[1], 16) / kPageBytes;
        end = parseInt(range[2], 16) / kPageBytes;
        continue;
      }
      if (!line.startsWith('Rss:') || Number(line.match(/\d+/)[0]) === 0) continue;
      // In pieces: the engine's reservations span gigabytes of which a little is resident.
      for (let from = start; from < end; from += kChunkPages) {
        const pages = Math.min(kChunkPages, end - from);
        readSync(fd, chunk, 0, pages * 8, from * 8);
        for (let i = 0; i < pages; i++) {
          const entry = chunk.readBigUInt64LE(i * 8);
          if (entry >> 63n) add(Number(entry & ((1n << 55n) - 1n)));
        }
      }
    }
  } finally {
    closeSync(fd);
  }
}

// The tree's distinct resident pages in KiB, each counted once however many of its processes map it
// (what the tree touches, whoever else maps it too), and its own set: those no process outside the tree
// maps. Null where the page frame numbers are hidden (not root).
export function treePagesKib(root) {
  const mapped = new Map();
  let hidden = false;
  for (const pid of treePids(root)) {
    try {
      framesOf(pid, (frame) => {
        if (frame === 0) hidden = true;
        else mapped.set(frame, (mapped.get(frame) ?? 0) + 1);
      });
    } catch {
      // gone meanwhile
    }
  }
  if (hidden || mapped.size === 0) return null;
  let fd;
  try {
    fd = openSync('/proc/kpagecount', 'r');
  } catch {
    return null;
  }
  try {
    const count = Buffer.alloc(8);
    let own = 0;
    for (const [frame, inTree] of mapped) {
      readSync(fd, count, 0, 8, frame * 8);
      if (Number(count.readBigUInt64LE(0)) <= inTree) own += 1;
    }
    const kib = (pages) => (pages * kPageBytes) / 1024;
    return { distinct: kib(mapped.size), own: kib(own) };
  } finally {
    closeSync(fd);
  }
}

// The resident KiB of each thing `pid` maps, summed over its mappings of it: a file by its path, the
// anonymous ones by their name ([heap], [stack], [anon:…]) or as [anon]. Where growth sits.
export function mappingRss(pid) {
  const mappings = new Map();
  let name = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const header = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/);
    if (header) {
      name = header[1] || '[anon]';
      continue;
    }
    if (line.startsWith('Rss:')) mappings.set(name, (mappings.get(name) ?? 0) + Number(line.match(/\d+/)[0]));
  }
  return mappings;
}
