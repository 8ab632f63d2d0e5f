// What a test file starts (the program, browsers, loopback fakes) is stopped once its tests have run,
// whichever of them failed: a program left running by a test that failed before its own stop kept the file's
// process alive, and the file ran on to ctest's time-out long after its cases had ended. The starters in
// this folder hand their stops in here and take them back once stopped.
import { after } from 'node:test';

const running = new Set();

// After the file's own hooks (this is the root test's).
after(async () => {
  const stops = [...running];
  running.clear();
  const failed = (await Promise.allSettled(stops.map((stop) => stop()))).find((r) => r.status === 'rejected');
  if (failed) throw failed.reason;
});

// Runs `stop` when the file's tests have run, unless the returned function was called before.
export function stopAtFileEnd(stop) {
  running.add(stop);
  return () => running.delete(stop);
}

// A loopback server's stop, run at the file's end unless called before: its connections too, as a request
// held back would keep it open.
export function stopServerAtFileEnd(server) {
  let forget = () => {};
  const close = () => {
    forget();
    server.closeAllConnections();
    server.close();
  };
  forget = stopAtFileEnd(close);
  return close;
}
