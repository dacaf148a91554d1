// How many makers pay, found as a batch runs: the rate at which DOLs are
// made is measured with the makers there are, then with twice as many; the
// pool grows while the rate grows with it, and settles on the last count
// that paid once it does not. An engine that reports more cores than it has
// (WebKit reports 4 on 2) so keeps only the makers that help.

// The rate must grow by this much for the makers added to stay.
const gainThatPays = 1.25;
// A rate is measured over at least this long, and over a DOL more than there are makers.
const shortestWindow = 150;

// `count` makers now, up to `size`; times in milliseconds. made(time, left)
// tells of each DOL made, `left` DOLs still to be asked for, and gives
// { want } (more makers: measure() again once they are ready), { settle }
// (fewer: those that paid) or null. Makers are not added for the last few
// DOLs, which they could not help with.
export function makerGrowth({ count, size }) {
  let lastRate = null;
  let lastCount = count;
  let window = null;
  let settled = count >= size;
  return {
    measure(time) {
      window = { start: time, made: 0 };
    },
    made(time, left) {
      if (settled || !window) return null;
      window.made += 1;
      const elapsed = time - window.start;
      if (window.made <= count || elapsed < shortestWindow) return null;
      const rate = window.made / elapsed;
      window = null;
      if (lastRate !== null && rate < lastRate * gainThatPays) {
        settled = true;
        return { settle: lastCount };
      }
      lastRate = rate;
      lastCount = count;
      if (count >= size) {
        settled = true;
        return null;
      }
      if (left < 4 * count) return null;
      count = Math.min(size, 2 * count);
      return { want: count };
    },
  };
}
