// What the page's thread does while a batch runs, for `web_batch.mjs
// --profile`: the page's own calls into the browser that may hold the thread
// (each timed where it is made), the messages from its workers (each
// handler timed, by role and kind), the rows drawn, and every stall of the
// thread with what ran in it. Measured from outside the page's code, by
// wrapping the browser's functions, so any build of the page can be profiled.

// In the page, before any worker is started.
export function profilePage() {
  const profile = { calls: {}, events: [], stalls: [], origin: performance.now() };
  window.benchProfile = profile;
  const now = () => performance.now() - profile.origin;
  const note = (name, started, detail) => {
    const took = now() - started;
    const sum = (profile.calls[name] ??= { count: 0, total: 0, most: 0 });
    sum.count += 1;
    sum.total += took;
    sum.most = Math.max(sum.most, took);
    if (took >= 5) profile.events.push({ name, at: started, took, detail });
  };
  const timed = (owner, key, name, detail = () => undefined) => {
    const original = owner[key];
    owner[key] = function (...args) {
      const started = now();
      try {
        return original.apply(this, args);
      } finally {
        note(name, started, detail.apply(this, args));
      }
    };
  };
  timed(URL, 'createObjectURL', 'URL.createObjectURL', (blob) => blob?.size);
  timed(URL, 'revokeObjectURL', 'URL.revokeObjectURL');
  timed(HTMLAnchorElement.prototype, 'click', 'a.click()');
  timed(Blob.prototype, 'slice', 'Blob.slice', function () { return this.size; });
  timed(Worker.prototype, 'postMessage', 'Worker.postMessage');
  // Calls sent to each worker, and when the last went: which makers a batch used, and how long.
  profile.workers = [];
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (...args) {
    if (!this.benchProfiled) {
      this.benchProfiled = { role: this.benchRole ?? 'worker', calls: 0, first: now(), last: 0 };
      profile.workers.push(this.benchProfiled);
    }
    this.benchProfiled.calls += 1;
    this.benchProfiled.last = now();
    return post.apply(this, args);
  };
  // A worker's messages: the page's handler timed, by the worker's role and what came.
  const onmessage = Object.getOwnPropertyDescriptor(Worker.prototype, 'onmessage');
  Object.defineProperty(Worker.prototype, 'onmessage', {
    configurable: true,
    get() { return onmessage.get.call(this); },
    set(handler) {
      const role = this.benchRole ?? 'worker';
      onmessage.set.call(this, (event) => {
        const started = now();
        try {
          handler.call(this, event);
        } finally {
          const kind = event.data?.type ?? (event.data?.outcome ? 'answer' : 'other');
          note(`message from ${role}: ${kind}`, started);
        }
      });
    },
  });
  // Rows drawn as made.
  const results = document.querySelector('#results');
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.target.matches?.('li.result.made')) profile.events.push({ name: 'row made', at: now(), took: 0 });
    }
  }).observe(results, { attributes: true, attributeFilter: ['class'], subtree: true });
  // Every change to the document, by where it was made.
  profile.changes = {};
  const where = (node) => {
    const element = node.nodeType === 1 ? node : node.parentElement;
    const place = element?.closest('[id]');
    const kind = element?.closest('[class]')?.className;
    return `#${place?.id ?? '?'}${kind ? ` .${String(kind).split(' ')[0]}` : ''}`;
  };
  new MutationObserver((records) => {
    for (const record of records) {
      const key = `${record.type} in ${where(record.target)}`;
      profile.changes[key] = (profile.changes[key] ?? 0) + 1;
    }
  }).observe(document.documentElement, { attributes: true, childList: true, characterData: true, subtree: true });
  // Every gap of a 10 ms timer longer than 50 ms.
  let last = now();
  setInterval(() => {
    const at = now();
    if (at - last > 60) profile.stalls.push({ from: last, to: at });
    last = at;
  }, 10);
}

// The report: the calls by the time they took in all, and the longest stalls with what ran in them.
export function profileReport({ calls, events, stalls, changes, workers }, { start, end }) {
  const lines = ['', 'The page\'s thread from the click on (calls timed where the page made them):', '',
    '| call | count | total, ms | longest, ms |', '|---|---|---|---|'];
  for (const [name, sum] of Object.entries(calls).sort((a, b) => b[1].total - a[1].total)) {
    lines.push(`| ${name} | ${sum.count} | ${sum.total.toFixed(0)} | ${sum.most.toFixed(0)} |`);
  }
  lines.push('', 'Messages to each worker, from its first (times from the click):', '',
    ...workers.map((worker, index) => `- ${worker.role} ${index + 1}: ${worker.calls}, ` +
      `${((worker.first - start) / 1000).toFixed(2)} s to ${((worker.last - start) / 1000).toFixed(2)} s`));
  lines.push('', 'Changes to the document (from the choice of files on), by where they were made:', '',
    ...Object.entries(changes).sort((a, b) => b[1] - a[1]).slice(0, 12).map(([key, count]) => `- ${key}: ${count}`));
  const inBatch = stalls.filter((stall) => stall.to >= start && stall.from <= end);
  const stalled = inBatch.reduce((sum, stall) => sum + stall.to - stall.from - 10, 0);
  lines.push('', `${inBatch.length} stalls over 50 ms, ${stalled.toFixed(0)} ms in all; the longest, with what ran in them ` +
    '(5 ms or more; times from the click):', '');
  for (const stall of [...inBatch].sort((a, b) => (b.to - b.from) - (a.to - a.from)).slice(0, 12)) {
    const within = events.filter((event) => event.at + event.took >= stall.from - 1 && event.at <= stall.to + 1);
    const made = within.filter((event) => event.name === 'row made').length;
    const named = within.filter((event) => event.name !== 'row made')
      .map((event) => `${event.name}${event.detail ? ` (${(event.detail / 2 ** 20).toFixed(1)} MiB)` : ''} ${event.took.toFixed(0)} ms`);
    lines.push(`- ${(stall.from - start).toFixed(0)} ms: ${(stall.to - stall.from - 10).toFixed(0)} ms; ` +
      `${named.join(', ') || 'no timed call'}${made ? `; ${made} rows drawn` : ''}`);
  }
  return lines.join('\n');
}

// The CPU time of every thread of a process and its descendants, by
// process and thread name (as the kernel keeps them), in milliseconds.
export function threadTimes(rootPid, fs) {
  const ticks = 1000 / 100; // the kernel's clock ticks (USER_HZ) in ms
  const children = new Map();
  const pids = fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry));
  const stat = (file) => {
    const text = fs.readFileSync(file, 'utf8');
    const name = text.slice(text.indexOf('(') + 1, text.lastIndexOf(')'));
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { name, parent: Number(fields[1]), time: (Number(fields[11]) + Number(fields[12])) * ticks };
  };
  for (const pid of pids) {
    try {
      const { parent } = stat(`/proc/${pid}/stat`);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(pid));
    } catch {
      // gone meanwhile
    }
  }
  const times = new Map();
  const visit = (pid) => {
    try {
      const process = stat(`/proc/${pid}/stat`).name;
      for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
        const thread = stat(`/proc/${pid}/task/${task}/stat`);
        const key = `${process} ${pid}: ${thread.name} ${String(task) === String(pid) ? '(main)' : task}`;
        times.set(key, (times.get(key) ?? 0) + thread.time);
      }
    } catch {
      // gone meanwhile
    }
    (children.get(pid) ?? []).forEach(visit);
  };
  visit(rootPid);
  return times;
}

// The threads that took the most CPU time between two readings of threadTimes.
export function threadReport(before, after, shown = 14) {
  const spent = [...after].map(([key, time]) => [key, time - (before.get(key) ?? 0)]).filter(([, time]) => time > 0)
    .sort((a, b) => b[1] - a[1]);
  const total = spent.reduce((sum, [, time]) => sum + time, 0);
  return ['', `CPU time of the browser's threads from the click to the end, ${(total / 1000).toFixed(2)} s in all:`, '',
    '| process: thread | CPU, s |', '|---|---|',
    ...spent.slice(0, shown).map(([key, time]) => `| ${key} | ${(time / 1000).toFixed(2)} |`)].join('\n');
}
