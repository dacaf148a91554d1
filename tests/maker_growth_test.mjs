// How many makers the page keeps, as a batch runs (web/page/maker_growth.js):
// a simulated machine makes DOLs at the rate its makers allow, and the
// growth must end on the makers that pay.
//
//   node --test tests/maker_growth_test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makerGrowth } from '../web/page/maker_growth.js';

// Runs `jobs` DOLs on a machine where `cores` makers work at once, each
// taking 20 ms a DOL (more makers than cores share them); gives the steps
// that the growth took and the makers it ended with.
function simulate({ cores, count, size, jobs }) {
  const growth = makerGrowth({ count, size });
  let makers = count;
  let time = 0;
  const steps = [];
  growth.measure(time);
  for (let made = 1; made <= jobs; made += 1) {
    time += 20 / Math.min(makers, cores);
    const step = growth.made(time, jobs - made);
    if (step?.want) {
      steps.push(`want ${step.want}`);
      makers = step.want;
      growth.measure(time);
    } else if (step?.settle) {
      steps.push(`settle ${step.settle}`);
      makers = step.settle;
    }
  }
  return { steps, makers };
}

const cases = [
  { name: 'as many cores as reported: grows to all of them', cores: 8, count: 4, size: 8, jobs: 300,
    steps: ['want 8'], makers: 8 },
  { name: 'WebKit on two cores, reporting 4: the two more makers do not pay and go', cores: 2, count: 2, size: 4,
    jobs: 300, steps: ['want 4', 'settle 2'], makers: 2 },
  { name: 'a lone reported core: nothing to grow', cores: 1, count: 1, size: 1, jobs: 50, steps: [], makers: 1 },
  { name: 'too few DOLs left for more makers to help: none are started', cores: 8, count: 2, size: 8, jobs: 8,
    steps: [], makers: 2 },
];

for (const c of cases) {
  test(c.name, () => {
    const { steps, makers } = simulate(c);
    assert.deepEqual(steps, c.steps);
    assert.equal(makers, c.makers);
  });
}
