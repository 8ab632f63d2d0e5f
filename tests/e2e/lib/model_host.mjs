// A loopback stand-in for the model-hosting service: answers `<any prefix>/resolve/main/<file>` from a
// table of files. A file can be held after a part of its body until the test releases it, so a progress
// bar can be seen moving and a cancel lands mid-transfer; anything not in the table is a 404.
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { stopAtFileEnd } from './file_end.mjs';

// files: { [fileName or "repo/fileName"]: { path, holdAt?: bytes, claimSize?: bytes } }; a key with the
// repository (the path before /resolve/main/) wins over the bare file name. `holdAt` sends that many bytes and
// waits for release(fileName); `claimSize` announces a larger body than the file (the rest never comes).
export async function startModelHost(files) {
  const releases = new Map();
  const requests = [];
  const sockets = new Set();
  const released = (name) => {
    let entry = releases.get(name);
    if (!entry) {
      let release;
      const promise = new Promise((r) => (release = r));
      entry = { promise, release };
      releases.set(name, entry);
    }
    return entry;
  };

  const server = createServer((req, res) => {
    const [repo, rest] = req.url.split('?')[0].split('/resolve/main/');
    const bare = decodeURIComponent(rest ?? '');
    const full = `${decodeURIComponent(repo.replace(/^\/+/, ''))}/${bare}`;
    const name = Object.hasOwn(files, full) ? full : bare;
    requests.push({ name, range: req.headers.range ?? null });
    const file = Object.hasOwn(files, name) ? files[name] : null;
    if (!file) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('Entry not found');
      return;
    }
    const size = statSync(file.path).size;
    const total = file.claimSize ?? size;
    // Resumes are refused: every request sends the whole body again.
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(total) });
    const hold = file.holdAt ?? (file.claimSize ? size : null);
    if (hold === null) {
      createReadStream(file.path).pipe(res);
      return;
    }
    const head = createReadStream(file.path, { start: 0, end: Math.min(hold, size) - 1 });
    head.pipe(res, { end: false });
    head.on('end', () => {
      released(name).promise.then(() => {
        if (file.claimSize || hold >= size) return res.destroy();
        const rest = createReadStream(file.path, { start: hold });
        rest.pipe(res);
      });
    });
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  let forget = () => {};
  const close = async () => {
    forget();
    for (const socket of sockets) socket.destroy();
    await new Promise((resolve) => server.close(resolve));
  };
  forget = stopAtFileEnd(close);
  return { url: `http://127.0.0.1:${port}`, requests, release: (name) => released(name).release(), close };
}
