// Why a test cannot run here (a program, a test peer or a generated model it needs is missing), or false. On a
// developer's machine the test is skipped with that reason; on CI (CI=true), where scripts/setup installs
// everything and scripts/with-peers starts the peers, the file fails at once, so that a broken setup cannot
// pass as a run of skipped tests.
export function skipOrFailOnCi(reason) {
  if (reason && process.env.CI === 'true') throw new Error(`missing on CI (scripts/setup, scripts/with-peers): ${reason}`);
  return reason;
}
