// One spinning process per core for the whole of a test file, as a busy machine has: the suites
// that check where windows come back to run against it on purpose.
import { before, after } from 'node:test';
import { spawn } from 'node:child_process';
import { availableParallelism } from 'node:os';

export function keepEveryCoreBusy() {
  const spinners = [];
  before(() => {
    for (let i = 0; i < availableParallelism(); i++) {
      spinners.push(spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
    }
  });
  after(() => {
    for (const spinner of spinners) spinner.kill('SIGKILL');
  });
}
