// Loaded with `node --import` before a test file: with TAVELO_E2E_SHARD=K/N only every N-th test of the
// file, starting at the K-th in the order the file declares them, is declared, so that ctest runs the
// shards of a long file side by side (tests/shell/CMakeLists.txt). A suite's before and after hooks run
// only where the shard holds one of its tests: they start what its tests share. (The file's own hooks run
// as they are declared, before its tests are, and so always.)
import { createRequire, syncBuiltinESMExports } from 'node:module';

const shard = /^(\d+)\/(\d+)$/.exec(process.env.TAVELO_E2E_SHARD ?? '');
if (shard) {
  const index = Number(shard[1]);
  const count = Number(shard[2]);
  if (index < 1 || index > count) throw new Error(`TAVELO_E2E_SHARD: no shard ${index} of ${count}`);
  const nodeTest = createRequire(import.meta.url)('node:test');
  // A suite's body runs while describe() declares it, so the stack holds the suites being declared.
  const suites = [];
  let declared = 0;

  let held = 0;
  const declareTest = (original) =>
    Object.assign((...args) => {
      if (declared++ % count !== index - 1) return undefined;
      held++;
      for (const suite of suites) suite.held++;
      return original(...args);
    }, original);
  // A shard past the file's last test is a registration that checks nothing.
  process.once('exit', () => {
    if (held) return;
    console.error(`TAVELO_E2E_SHARD=${index}/${count}: the file declares only ${declared} tests`);
    process.exitCode = 1;
  });
  const declareSuite = (original) =>
    Object.assign((...args) => {
      const body = args.findIndex((arg) => typeof arg === 'function');
      if (body < 0) return original(...args);
      const suite = { held: 0 };
      const declare = args[body];
      args[body] = function (...bodyArgs) {
        suites.push(suite);
        try {
          return declare.apply(this, bodyArgs);
        } finally {
          suites.pop();
        }
      };
      return original(...args);
    }, original);
  // Hooks keep their arity: node:test tells a callback hook by it.
  const declareHook = (original) =>
    Object.assign((hook, ...rest) => {
      const suite = suites.at(-1);
      if (!suite) return original(hook, ...rest);
      const gated =
        hook.length >= 2
          ? function (context, done) {
              if (suite.held) return hook.call(this, context, done);
              done();
            }
          : function (...hookArgs) {
              return suite.held ? hook.apply(this, hookArgs) : undefined;
            };
      return original(gated, ...rest);
    }, original);

  nodeTest.it = declareTest(nodeTest.it);
  nodeTest.test = declareTest(nodeTest.test);
  nodeTest.describe = declareSuite(nodeTest.describe);
  nodeTest.suite = declareSuite(nodeTest.suite);
  nodeTest.before = declareHook(nodeTest.before);
  nodeTest.after = declareHook(nodeTest.after);
  syncBuiltinESMExports();
}
